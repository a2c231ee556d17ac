// The start-up floor of the headless host: a C++ program linked with the
// libraries the host needs before its first answer (the same list, loaded
// the same way) that does no work of its own, answering its first line as
// jsonl_floor.c does. What it takes over the C answerer is the libraries'.
#include <cstdio>
#include <cstring>

int main() {
  char* line = nullptr;
  size_t capacity = 0;
  if (getline(&line, &capacity, stdin) <= 0) return 1;
  const char* id = std::strstr(line, "\"id\":");
  if (!id) return 1;
  id += 5;
  int len = static_cast<int>(std::strcspn(id, ",}"));
  std::printf("{\"id\":%.*s,\"resolve\":{\"publicStorage\":\"granted\"}}\n", len, id);
  std::fflush(stdout);
  return 0;
}
