// The C server for file answers: for each call line, its "id" and the file
// given on the command line as base64 text, read block by block and encoded
// straight into the output, on a stdout pipe widened as the host widens its own.
//   file_server whole PATH         one line {"id":N,"resolve":{"data":"..."}}
//   file_server chunks PATH SIZE   one such line per SIZE bytes, then "data":""
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static size_t encode(const unsigned char* in, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (i < n) {
    unsigned v = (unsigned)in[i] << 16 | (i + 1 < n ? (unsigned)in[i + 1] << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return (size_t)(o - out);
}

static void writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w <= 0) exit(1);
    p += w;
    n -= (size_t)w;
  }
}

// The host widens its output pipe to 1 MiB (only a pipe, only upwards);
// the anchor does exactly the same, so the two differ in their code alone.
static void widenOutputPipe(void) {
  struct stat st;
  if (fstat(1, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int kPipeBytes = 1 << 20;
  if (fcntl(1, F_GETPIPE_SZ) < kPipeBytes) (void)fcntl(1, F_SETPIPE_SZ, kPipeBytes);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  widenOutputPipe();
  int chunked = !strcmp(argv[1], "chunks");
  size_t block = chunked && argc > 3 ? (size_t)atol(argv[3]) : (size_t)768 << 10;
  block -= block % 3;
  unsigned char* in = malloc(block);
  char* out = malloc(block / 3 * 4 + 64);
  char* line = NULL;
  size_t capacity = 0;
  while (getline(&line, &capacity, stdin) > 0) {
    const char* id = strstr(line, "\"id\":");
    if (!id) continue;
    id += 5;
    int idLen = (int)strcspn(id, ",}");
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    char head[64];
    int headLen = snprintf(head, sizeof head, "{\"id\":%.*s,\"resolve\":{\"data\":\"", idLen, id);
    if (!chunked) writeAll(head, (size_t)headLen);
    for (;;) {
      size_t got = 0;
      while (got < block) {
        ssize_t r = read(fd, in + got, block - got);
        if (r <= 0) break;
        got += (size_t)r;
      }
      if (got == 0) break;
      if (chunked) writeAll(head, (size_t)headLen);
      size_t len = encode(in, got, out);
      if (chunked) {
        memcpy(out + len, "\"}}\n", 4);
        len += 4;
      }
      writeAll(out, len);
      if (got < block) break;
    }
    close(fd);
    // The end of a chunked read is one empty chunk, as the plugin answers it.
    if (chunked) writeAll(head, (size_t)headLen);
    writeAll("\"}}\n", 4);
  }
  return 0;
}
