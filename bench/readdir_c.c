// C in-process listing: readdir + fstatat per entry, collecting the fields a
// "readdir" answer carries. Prints the milliseconds per listing of DIR.
//   readdir_c DIR RUNS
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

// Holds one listed item. Both strings are heap copies that listOnce() frees before it returns, and
// the two times are milliseconds with a fraction.
struct Entry {
  char* name;
  char* uri;
  int directory;
  long long size;
  double ctime, mtime;
};

// Entries that cannot be examined are skipped and not counted, so the result can be smaller than
// the number of names in the folder.
static size_t listOnce(const char* path) {
  size_t capacity = 1024, count = 0;
  struct Entry* entries = malloc(capacity * sizeof *entries);
  DIR* dir = opendir(path);
  if (!dir) exit(1);
  int fd = dirfd(dir);
  struct dirent* e;
  while ((e = readdir(dir))) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The array doubles when full, from 1024 to 2048 entries for the 1025th. This comes before `x`
    // is taken, as realloc may move the array.
    if (count == capacity) entries = realloc(entries, (capacity *= 2) * sizeof *entries);
    struct Entry* x = &entries[count++];
    x->name = strdup(e->d_name);
    if (asprintf(&x->uri, "file://%s/%s", path, e->d_name) < 0) exit(1);
    x->directory = S_ISDIR(st.st_mode);
    x->size = st.st_size;
    x->ctime = (double)st.st_ctim.tv_sec * 1e3 + (double)st.st_ctim.tv_nsec / 1e6;
    x->mtime = (double)st.st_mtim.tv_sec * 1e3 + (double)st.st_mtim.tv_nsec / 1e6;
  }
  closedir(dir);
  for (size_t i = 0; i < count; ++i) free(entries[i].name), free(entries[i].uri);
  free(entries);
  return count;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int runs = atoi(argv[2]);
  // An untimed listing first, so the timed runs find the caches already filled.
  listOnce(argv[1]);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < runs; ++i) listOnce(argv[1]);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
  double ms = ((double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6) / runs;
  printf("ms=%.3f\n", ms);
  return 0;
}
