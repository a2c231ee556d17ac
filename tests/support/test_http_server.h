// A small HTTP/1.1 server on 127.0.0.1 and a free port, for tests and
// benchmarks of downloads. One request per connection; every request is
// recorded. Paths:
//   /ok?size=N        200, Content-Length, N bytes of pattern
//   /nolength?size=N  200, no Content-Length (ends with the connection)
//   /missing          404
//   /redirect?to=U    302 to U (U percent-encoded), body "moved"; &status=N
//                     answers N instead, &set=V adds "Set-Cookie: V"
//   /ranged?size=N&etag=E  200 with ETag "E" and N bytes of pattern (only the
//                     first K with &cut=K, then the connection closes); a
//                     "Range: bytes=S-" whose If-Range (if any) matches gets
//                     206 with the bytes from S, unless &norange is given;
//                     &cutonce=K cuts only the first request for the target,
//                     &changing makes the ETag "E-n" for its n-th request;
//                     &lastmodified sends a Last-Modified date instead of
//                     the ETag; &lie=L answers a range falsely:
//                     nocontentrange, shortrange (half the rest), nototal
//                     (total "*"), before (starts 1000 bytes early),
//                     multipart (multipart/byteranges), weaktag (a weak
//                     ETag), newdate (another Last-Modified), newtag (the
//                     resource changed: new ETag, 1000 bytes longer, other
//                     bytes, and If-Range is ignored); &alwayspartial
//                     answers the second half with a 206 to a request
//                     without Range
//   /http09           a body with no status line (an HTTP/0.9 answer)
//   /slow             200, Content-Length 100, 10 bytes then nothing until the
//                     client disconnects or the server stops (30 s at most)
//   /silent           nothing at all, until the client disconnects or the
//                     server stops (30 s at most)
//   /short            200, Content-Length 100, 50 bytes then the connection closes
//   /cookie?set=V     200 with "Set-Cookie: V" (repeat set= for several);
//                     &html=B answers the HTML page B instead of "ok"
//   /echo             200, JSON {method, target, path, query, headers, body}
// Any other path answers 200 with "ok".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A socket listening on 127.0.0.1 at a port the kernel picks; the process
// stops when it cannot be made. The port goes to `port`.
int listenOnLoopback(int backlog, int& port);

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query, still encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive; empty when absent
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  std::vector<RecordedRequest> requests() const;
  // Blocks until `count` requests have been recorded, or `timeout` passed;
  // true when they have. A request is recorded before it is answered.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // The byte at offset i of every pattern body.
  static char patternByte(uint64_t i) { return static_cast<char>('a' + i % 26); }
  // The first `size` bytes of the pattern the server's bodies are made of.
  static std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = patternByte(i);
    return s;
  }

 private:
  void acceptLoop();
  void serve(int fd);
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable requestWake_;
  std::vector<std::thread> connections_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
