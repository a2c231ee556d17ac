/*
 * Serves HTTP on loopback for tests. One thread accepts connections, and each connection gets its
 * own thread, which reads a single request, records it, answers by path and closes. Query
 * parameters set sizes, validators and deliberate misbehaviour, so a test describes the answer it
 * wants in the URL. The mutex guards the recorded requests and the list of connection threads. A
 * request is recorded before its answer is sent, so a client that holds an answer can already find
 * its request in the record.
 */
#include "tests/support/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/url.h"

namespace testing_support {

namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a client that hung up show
// as false here, where SIGPIPE would end the whole test process.
bool sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}
bool sendAll(int fd, const std::string& text) { return sendAll(fd, text.data(), text.size()); }

// Sends `size` bytes by repeating one prebuilt block of 26 * 40960 = 1,064,960 bytes; 2,000,000
// bytes go out as one full block and 935,040 more. The repeats match patternByte over the whole
// length only while its period divides the block's length.
bool sendPattern(int fd, uint64_t size) {
  static const std::string block = [] {
    std::string b(26 * 40960, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = TestHttpServer::patternByte(i);
    return b;
  }();
  uint64_t sent = 0;
  while (sent < size) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - sent));
    if (!sendAll(fd, block.data(), n)) return false;
    sent += n;
  }
  return true;
}

// A multimap, because a key may repeat: "set=a&set=b" keeps both values, in that order.
std::multimap<std::string, std::string> parseQuery(const std::string& query) {
  std::multimap<std::string, std::string> out;
  size_t start = 0;
  // `start` passes the end after the last pair: for "a=1", `end` is 3 and `start` becomes 4. A
  // trailing '&' yields one more pair with empty key and value.
  while (start <= query.size() && !query.empty()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // Done before percent-decoding, so that an encoded plus, "%2B", survives as '+'.
    std::replace(value.begin(), value.end(), '+', ' ');
    out.emplace(*foundation::percentDecode(key, foundation::PercentDecoding::lenient),
                *foundation::percentDecode(value, foundation::PercentDecoding::lenient));
    start = end + 1;
  }
  return out;
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Returns the first header whose name matches in any case. An absent header and an empty one both
// give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return {};
}

// Opens a listening socket that the caller must close, and stores its port in `port`. Aborts the
// process when binding or listening fails, so no caller has to check.
int listenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one, so servers running side by side do not collide;
  // getsockname below reads back which it chose.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)
    std::abort();
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

TestHttpServer::TestHttpServer() {
  // Listening starts before the thread does, so the port is known and clients can connect as soon
  // as the constructor returns.
  listenFd_ = listenOnLoopback(64, port_);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  // The flag is set before the shutdown wakes the accept loop, so the loop sees it and returns.
  // The descriptor is closed only after the join, while no thread can still be polling it.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Moved out so the joins run without the mutex: a connection thread takes it to record its
    // request, and joining under it would deadlock. The accept thread has ended, so no connection
    // is added after this.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// True once at least `count` requests are recorded, including those that came before the call;
// false when `timeout` passes first.
bool TestHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return requestWake_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms limit bounds how long a stop can go unnoticed even if nothing wakes the poll.
    if (::poll(&p, 1, 100) < 0 || stopping_) return;
    if (!(p.revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // The thread owns `fd` and closes it however serve returns. Finished threads stay in the list
    // until the destructor joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Handles one request. A client that leaves before its headers and body are complete gets no
// answer and leaves no record.
void TestHttpServer::serve(int fd) {
  std::string data;
  char buffer[65536];
  size_t headerEnd;
  // Headers may arrive in pieces, and the last piece may already hold part of the body, which is
  // picked up after the blank line below.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  RecordedRequest request;
  std::string head = data.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // The target lies between the first and the last space: in "GET /ok?size=5 HTTP/1.1" these are
  // at 3 and 14, which gives the 10 characters "/ok?size=5".
  size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = end + 2;
  }
  // Without the header this parses an empty string to 0, so no body is waited for.
  size_t contentLength = std::strtoull(request.header("Content-Length").c_str(), nullptr, 10);
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < contentLength) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  requestWake_.notify_all();

  std::string path = request.target, query;
  if (auto q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  auto params = parseQuery(query);
  // An absent parameter reads as an empty string, so a missing "size" becomes 0 and a flag counts
  // as set only with a value.
  auto param = [&](const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  const std::string close = "Connection: close\r\n";

  if (path == "/ok") {
    uint64_t size = std::strtoull(param("size").c_str(), nullptr, 10);
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
                    "\r\n" + close + "\r\n");
    sendPattern(fd, size);
  } else if (path == "/nolength") {
    uint64_t size = std::strtoull(param("size").c_str(), nullptr, 10);
    // With no Content-Length, the client learns the end of the body from the shutdown at the end
    // of this function.
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + close + "\r\n");
    sendPattern(fd, size);
  } else if (path == "/missing") {
    sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n" + close + "\r\nnot found");
  } else if (path == "/redirect") {
    std::string status = param("status").empty() ? "302" : param("status");
    std::string headers;
    for (auto [it, end] = params.equal_range("set"); it != end; ++it) headers += "Set-Cookie: " + it->second + "\r\n";
    sendAll(fd, "HTTP/1.1 " + status + " Moved\r\nLocation: " + param("to") + "\r\n" + headers +
                    "Content-Length: 5\r\n" + close + "\r\nmoved");
  } else if (path == "/ranged") {
    uint64_t size = std::strtoull(param("size").c_str(), nullptr, 10);
    int seen = 0;  // earlier requests for the same target
    {
      std::lock_guard lock(mutex_);
      for (const auto& r : requests_) seen += r.target == request.target;
      // This request is already in the record, so it is taken off: the first one for a target sees
      // 0. The target includes the query, so each distinct URL has its own count.
      --seen;
    }
    std::string lie = param("lie");
    // "newtag": the resource changed after the first answer (another length,
    // other bytes), and the server ignores If-Range.
    bool changed = lie == "newtag" && seen > 0;
    if (changed) size += 1000;
    auto body = [&](uint64_t from, uint64_t count) {
      std::string out(count, '\0');
      for (uint64_t i = 0; i < count; ++i) out[i] = TestHttpServer::patternByte(from + i + (changed ? 7 : 0));
      return out;
    };
    std::string validator;
    if (!param("lastmodified").empty()) {
      validator = "Last-Modified: " + std::string(lie == "newdate" && seen > 0 ? "Tue, 02 Jan 2024 00:00:00 GMT"
                                                                               : "Mon, 01 Jan 2024 00:00:00 GMT");
    } else {
      // With "etag=x" and "changing" set, the tag is "x-0" on the first answer and "x-1" on the
      // second, so an If-Range holding the first tag no longer matches and the full body is sent.
      std::string etag = "\"" + param("etag") + (param("changing").empty() ? "" : "-" + std::to_string(seen)) + "\"";
      if (changed) etag = "\"" + param("etag") + "-new\"";
      validator = "ETag: " + std::string(lie == "weaktag" && seen > 0 ? "W/" : "") + etag;
    }
    auto sentValidator = [&] {
      auto colon = validator.find(": ");
      std::string value = validator.substr(colon + 2);
      return value.starts_with("W/") ? value.substr(2) : value;
    };
    std::string range = request.header("Range"), ifRange = request.header("If-Range");
    uint64_t from = 0;
    bool ignoresIfRange = lie == "newtag" || lie == "newdate" || lie == "weaktag";
    bool partial = param("norange").empty() && range.starts_with("bytes=") &&
                   (ifRange.empty() || ifRange == sentValidator() || ignoresIfRange);
    // Parsing stops at the dash: "bytes=500-" gives 500. An end position in the request is
    // ignored.
    if (partial) from = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (!param("alwayspartial").empty() && !partial) {
      // Answers 206 from the midpoint although no usable range was asked for.
      partial = true;
      from = size / 2;
    }
    // A start at or past the end falls through to a full 200 answer, not a 416.
    if (partial && from < size) {
      // "before" starts up to 1000 bytes early, 5000 becoming 4000; the minimum keeps a start of
      // 300 from wrapping below 0.
      uint64_t start = lie == "before" ? from - std::min<uint64_t>(from, 1000) : from;
      // "shortrange" covers half of what remains: with size 1000 and start 200 it ends at 599
      // instead of 999.
      uint64_t end = lie == "shortrange" ? from + (size - from) / 2 - 1 : size - 1;
      std::string total = lie == "nototal" ? "*" : std::to_string(size);
      std::string head = "HTTP/1.1 206 Partial Content\r\n" + validator + "\r\n";
      if (lie == "multipart") {
        // Built before the headers because Content-Length must count the boundary lines as well as
        // the data.
        std::string framed = "--b0undary\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                             std::to_string(start) + "-" + std::to_string(end) + "/" + total + "\r\n\r\n" +
                             body(start, end - start + 1) + "\r\n--b0undary--\r\n";
        head += "Content-Type: multipart/byteranges; boundary=b0undary\r\nContent-Range: bytes " +
                std::to_string(start) + "-" + std::to_string(end) + "/" + total +
                "\r\nContent-Length: " + std::to_string(framed.size()) + "\r\n" + close + "\r\n";
        sendAll(fd, head + framed);
      } else {
        if (lie != "nocontentrange")
          head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + total + "\r\n";
        head += "Content-Length: " + std::to_string(end - start + 1) + "\r\n" + close + "\r\n";
        sendAll(fd, head + body(start, end - start + 1));
      }
    } else {
      // Content-Length below still promises the full size, so a smaller cut looks like a dropped
      // connection. "cutonce" applies to the first request alone and there takes precedence over
      // "cut", which lets a retry succeed.
      uint64_t cut = size;
      if (!param("cut").empty()) cut = std::strtoull(param("cut").c_str(), nullptr, 10);
      if (!param("cutonce").empty() && seen == 0) cut = std::strtoull(param("cutonce").c_str(), nullptr, 10);
      sendAll(fd, "HTTP/1.1 200 OK\r\n" + validator + "\r\nContent-Length: " + std::to_string(size) + "\r\n" + close +
                      "\r\n");
      sendAll(fd, body(0, std::min(cut, size)));
    }
  } else if (path == "/http09") {
    sendAll(fd, "no status line at all\n");
  } else if (path == "/slow" || path == "/silent") {
    // "/slow" sends headers and 10 of 100 promised bytes before it stalls; "/silent" sends
    // nothing.
    if (path == "/slow") {
      sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + close + "\r\n");
      sendPattern(fd, 10);
    }
    // Stalls until the client gives up, so a client that hung up never holds
    // the server's teardown; stopping is checked between short polls.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) break;
      // Anything the client sends after its request is ignored; end of stream means it left.
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
  } else if (path == "/short") {
    // Promises 100 bytes, sends 50 and closes at once, without the stall of "/slow".
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n" + close + "\r\n");
    sendPattern(fd, 50);
  } else if (path == "/cookie") {
    std::string headers;
    for (auto [it, end] = params.equal_range("set"); it != end; ++it) headers += "Set-Cookie: " + it->second + "\r\n";
    std::string body = param("html").empty() ? "ok" : param("html");
    if (!param("html").empty()) headers += "Content-Type: text/html\r\n";
    sendAll(fd, "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n" + close +
                    "\r\n" + body);
  } else if (path.starts_with("/echo")) {
    nlohmann::ordered_json echo;
    echo["method"] = request.method;
    echo["target"] = request.target;
    echo["path"] = *foundation::percentDecode(path, foundation::PercentDecoding::lenient);
    nlohmann::ordered_json q = nlohmann::ordered_json::object();
    // Assignment keeps the last value of a repeated key, unlike the multimap it reads from;
    // repeated headers below collapse the same way.
    for (const auto& [k, v] : params) q[k] = v;
    echo["query"] = q;
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    for (const auto& [k, v] : request.headers) h[lower(k)] = v;
    echo["headers"] = h;
    echo["body"] = request.body;
    std::string body = echo.dump();
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n" + close + "\r\n" + body);
  } else {
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + close + "\r\nok");
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace testing_support
