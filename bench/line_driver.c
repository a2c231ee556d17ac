// Drives a JSON-lines process (the headless host or one of the anchors) over
// its stdin/stdout and prints what one mode measures, as key=value pairs:
//   pipelined N LINE      N copies of LINE (its "@" replaced by the call id)
//                         written by a second thread while answers are
//                         counted: calls_per_s cpu_ms
//   pingpong N LINE       one call, wait for its answer, N times:
//                         us_per_call cpu_ms
//   paced N GAP_US LINE   N calls, one every GAP_US microseconds, each
//                         waited for: the median round trip and the CPU the
//                         child used over them (all its threads):
//                         median_us cpu_ms
//   depth N D LINE        N calls with D in flight at once: each batch of
//                         answers read is topped up with as many calls,
//                         written without blocking while answers are read:
//                         calls_per_s cpu_ms
//   first LINE            spawn to first answer line: ms
//   large END LINE        one call after a warm-up answer; time until a line
//                         containing END, answer bytes, and the child's peak
//                         resident growth over the call:
//                         ms bytes growth_kib cpu_ms
// cpu_ms is the CPU every thread of the child used over the timed part
// (threads that ended in it included, to the clock tick).
// Usage: line_driver MODE ARGS... -- COMMAND ARGS...
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static pid_t child;
static int toChild = -1;
static FILE* fromChild;

static void spawnChild(char** argv) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) exit(2);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (posix_spawnp(&child, argv[0], &actions, NULL, argv, environ) != 0) {
    fprintf(stderr, "cannot start %s\n", argv[0]);
    exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  toChild = in[1];
  fromChild = fdopen(out[0], "r");
}

static void writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(toChild, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) exit(3);
    data += n;
    size -= (size_t)n;
  }
}

// LINE with its "@" replaced by `id`, newline-terminated, appended to `out`.
static size_t formatCall(char* out, const char* line, long id) {
  const char* at = strchr(line, '@');
  if (!at) return (size_t)sprintf(out, "%s\n", line);
  return (size_t)sprintf(out, "%.*s%ld%s\n", (int)(at - line), line, id, at + 1);
}

static char* lineBuf;
static size_t lineCap;

static ssize_t nextLine(void) { return getline(&lineBuf, &lineCap, fromChild); }

static void callAndWait(const char* line, long id) {
  char buf[4096];
  writeAll(buf, formatCall(buf, line, id));
  if (nextLine() <= 0) exit(4);
}

static long statusKiB(const char* key) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)child);
  FILE* f = fopen(path, "r");
  if (!f) return -1;
  char row[256];
  long value = -1;
  size_t keyLen = strlen(key);
  while (fgets(row, sizeof row, f))
    if (!strncmp(row, key, keyLen)) value = atol(row + keyLen + 1);
  fclose(f);
  return value;
}

// CPU time of every thread of the child so far, from the scheduler's own
// nanosecond count rather than the tick-sampled user/system split.
// The scheduler's exact count for the threads alive now, or the process's
// own count when that is larger: /proc/PID/stat keeps the CPU of threads that
// have ended (a listing's readers), though only to the clock tick.
static double childCpuMs(void) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)child);
  DIR* tasks = opendir(path);
  if (!tasks) return -1;
  double total = 0;
  struct dirent* entry;
  while ((entry = readdir(tasks))) {
    if (entry->d_name[0] == '.') continue;
    char stat[352];
    snprintf(stat, sizeof stat, "%s/%s/schedstat", path, entry->d_name);
    FILE* f = fopen(stat, "r");
    if (!f) continue;
    unsigned long long ns = 0;
    if (fscanf(f, "%llu", &ns) == 1) total += (double)ns * 1e-6;
    fclose(f);
  }
  closedir(tasks);
  snprintf(path, sizeof path, "/proc/%d/stat", (int)child);
  FILE* f = fopen(path, "r");
  if (f) {
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    // utime and stime are the 14th and 15th fields; the name (2nd) may hold spaces.
    char* p = strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (p && sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) == 2) {
      double ms = (double)(user + system) * 1e3 / (double)sysconf(_SC_CLK_TCK);
      if (ms > total) total = ms;
    }
  }
  return total;
}

static int compareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static void finish(void) {
  close(toChild);
  char drain[65536];
  while (fread(drain, 1, sizeof drain, fromChild) > 0) {
  }
  fclose(fromChild);
  int status;
  waitpid(child, &status, 0);
}

struct Batch {
  char* data;
  size_t size;
};

static void* writeBatch(void* arg) {
  struct Batch* b = arg;
  writeAll(b->data, b->size);
  return NULL;
}

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int split = 1;
  while (split < argc && strcmp(argv[split], "--")) ++split;
  if (argc < 3 || split >= argc - 1) {
    fprintf(stderr, "usage: line_driver MODE ARGS... -- COMMAND ARGS...\n");
    return 2;
  }
  const char* mode = argv[1];
  char** command = argv + split + 1;
  argv[split] = NULL;

  if (!strcmp(mode, "first")) {
    double start = now();
    spawnChild(command);
    callAndWait(argv[2], 1);
    printf("ms=%.3f\n", (now() - start) * 1e3);
    finish();
    return 0;
  }

  spawnChild(command);
  // One answer before timing, so start-up is not measured.
  const char* line = argv[split - 1];
  callAndWait(line, 0);

  if (!strcmp(mode, "pipelined")) {
    long n = atol(argv[2]);
    struct Batch batch = {malloc((size_t)n * (strlen(line) + 24)), 0};
    for (long i = 1; i <= n; ++i) batch.size += formatCall(batch.data + batch.size, line, i);
    double cpuBefore = childCpuMs();
    double start = now();
    pthread_t writer;
    pthread_create(&writer, NULL, writeBatch, &batch);
    long answered = 0;
    while (answered < n && nextLine() > 0) ++answered;
    double elapsed = now() - start;
    pthread_join(writer, NULL);
    if (answered != n) return fprintf(stderr, "missing answers\n"), 5;
    printf("calls_per_s=%.0f cpu_ms=%.3f\n", (double)n / elapsed, childCpuMs() - cpuBefore);
    free(batch.data);
  } else if (!strcmp(mode, "depth")) {
    long n = atol(argv[2]), depth = atol(argv[3]);
    if (depth < 1) depth = 1;
    size_t cap = (size_t)depth * (strlen(line) + 24) + 1;
    char* out = malloc(cap);
    size_t outStart = 0, outEnd = 0;
    char in[1 << 16];
    int fromFd = fileno(fromChild);
    fcntl(toChild, F_SETFL, fcntl(toChild, F_GETFL) | O_NONBLOCK);
    long sent = 0, answered = 0;
    double cpuBefore = childCpuMs();
    double start = now();
    while (answered < n) {
      if (outStart == outEnd) outStart = outEnd = 0;
      while (sent - answered < depth && sent < n && cap - outEnd > strlen(line) + 24)
        outEnd += formatCall(out + outEnd, line, ++sent);
      struct pollfd fds[2] = {{fromFd, POLLIN, 0}, {outStart < outEnd ? toChild : -1, POLLOUT, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return 6;
      if (fds[1].revents & POLLOUT) {
        ssize_t w = write(toChild, out + outStart, outEnd - outStart);
        if (w > 0) outStart += (size_t)w;
        if (outStart == outEnd) outStart = outEnd = 0;
      }
      if (fds[0].revents) {
        ssize_t r = read(fromFd, in, sizeof in);
        if (r <= 0) return fprintf(stderr, "missing answers\n"), 5;
        for (ssize_t i = 0; i < r; ++i) answered += in[i] == '\n';
      }
      // What is left unwritten moves to the front, to make room for more.
      if (outStart > 0) {
        memmove(out, out + outStart, outEnd - outStart);
        outEnd -= outStart;
        outStart = 0;
      }
    }
    double elapsed = now() - start;
    fcntl(toChild, F_SETFL, fcntl(toChild, F_GETFL) & ~O_NONBLOCK);
    printf("calls_per_s=%.0f cpu_ms=%.3f\n", (double)n / elapsed, childCpuMs() - cpuBefore);
    free(out);
  } else if (!strcmp(mode, "pingpong")) {
    long n = atol(argv[2]);
    double cpuBefore = childCpuMs();
    double start = now();
    for (long i = 1; i <= n; ++i) callAndWait(line, i);
    double elapsed = now() - start;
    printf("us_per_call=%.3f cpu_ms=%.3f\n", elapsed / (double)n * 1e6, childCpuMs() - cpuBefore);
  } else if (!strcmp(mode, "paced")) {
    long n = atol(argv[2]);
    long gapNs = atol(argv[3]) * 1000;
    double* trips = malloc((size_t)n * sizeof *trips);
    double cpuBefore = childCpuMs();
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 1; i <= n; ++i) {
      next.tv_nsec += gapNs;
      while (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
      }
      double start = now();
      callAndWait(line, i);
      trips[i - 1] = (now() - start) * 1e6;
    }
    double cpu = childCpuMs() - cpuBefore;
    qsort(trips, (size_t)n, sizeof *trips, compareDoubles);
    printf("median_us=%.3f cpu_ms=%.3f\n", trips[n / 2], cpu);
    free(trips);
  } else if (!strcmp(mode, "large")) {
    const char* end = argv[2];
    long before = statusKiB("VmRSS:");
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/clear_refs", (int)child);
    FILE* clear = fopen(path, "w");
    if (clear) fputs("5", clear), fclose(clear);
    char buf[4096];
    double cpuBefore = childCpuMs();
    double start = now();
    writeAll(buf, formatCall(buf, line, 1));
    size_t bytes = 0;
    for (;;) {
      ssize_t n = nextLine();
      if (n <= 0) return fprintf(stderr, "answer cut short\n"), 5;
      bytes += (size_t)n;
      // Only a line's tail is looked at: a whole file's text is no place to search.
      size_t tail = (size_t)n < 256 ? (size_t)n : 256;
      if (memmem(lineBuf + n - tail, tail, end, strlen(end))) break;
    }
    double elapsed = now() - start;
    long peak = statusKiB("VmHWM:");
    printf("ms=%.3f bytes=%zu growth_kib=%ld cpu_ms=%.3f\n", elapsed * 1e3, bytes, peak - before,
           childCpuMs() - cpuBefore);
  } else {
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  finish();
  return 0;
}
