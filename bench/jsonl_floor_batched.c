// The JSON-lines floor that batches its writes: the answers to every line
// of one read go out in one write, as a host that gathers its output does.
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) exit(1);
    p += w;
    n -= (size_t)w;
  }
}

int main(void) {
  size_t cap = 1 << 20, start = 0, end = 0;
  char* in = malloc(cap);
  char* out = malloc(cap * 2);
  for (;;) {
    if (start > 0) {
      memmove(in, in + start, end - start);
      end -= start;
      start = 0;
    }
    if (end == cap) in = realloc(in, cap *= 2), out = realloc(out, cap * 2);
    ssize_t r = read(0, in + end, cap - end);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    end += (size_t)r;
    size_t used = 0;
    char* nl;
    while ((nl = memchr(in + start, '\n', end - start))) {
      *nl = 0;
      if (used > cap * 2 - 256) writeAll(out, used), used = 0;
      const char* id = strstr(in + start, "\"id\":");
      if (id) {
        id += 5;
        int len = (int)strcspn(id, ",}");
        used += (size_t)sprintf(out + used, "{\"id\":%.*s,\"resolve\":{\"publicStorage\":\"granted\"}}\n", len, id);
      }
      start = (size_t)(nl - in) + 1;
    }
    writeAll(out, used);
  }
  return 0;
}
