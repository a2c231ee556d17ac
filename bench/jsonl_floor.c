// The JSON-lines floor: reads each line, finds its "id" and writes the
// answer line, flushing each, as the least any JSON-lines host must do.
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>

int main(void) {
  char* line = NULL;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, stdin)) > 0) {
    const char* id = strstr(line, "\"id\":");
    if (!id) continue;
    id += 5;
    size_t len = strcspn(id, ",}");
    printf("{\"id\":%.*s,\"resolve\":{\"publicStorage\":\"granted\"}}\n", (int)len, id);
    fflush(stdout);
  }
  return 0;
}
