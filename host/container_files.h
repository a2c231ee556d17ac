// Serving container files to the page under app://localhost/__container__/:
// the request path names a root and a path below it; the file is opened
// beneath that root (no "..", no link leading out of it, nothing outside the
// container), and the answer carries the status, headers and the byte range
// to stream from the open file. Free of GTK: the desktop host's scheme
// handler turns the answer into a WebKit response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/filesystem/rooted_open.h"

struct ContainerFileRequest {
  std::string path;  // the request path, query and fragment cut off
  std::string method = "GET";
  std::optional<std::string> range;    // the "Range" header
  std::optional<std::string> ifRange;  // the "If-Range" header
};

struct ContainerFileAnswer {
  int status = 500;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "text/plain";
  // For 200 and 206: the open file and the bytes of it to send.
  OwnedFd file;
  int64_t offset = 0;
  int64_t length = 0;
  // For the other statuses: a short text body.
  std::string body;
};

// The folder of each root below `containerRoot`, as the file methods place them.
std::optional<std::string> containerRootFolder(const std::string& containerRoot, std::string_view key);

ContainerFileAnswer serveContainerFile(const std::string& containerRoot, const ContainerFileRequest& request);

// The content type the page gets for a file name. Types the web view would
// run as a document of the app's origin (HTML, XML, script) are sent as
// plain text.
std::string containerContentType(std::string_view name);

struct ByteRange {
  int64_t first;
  int64_t last;  // inclusive
};
// One "bytes=" range of a file of `size` bytes. Absent when the header is
// not one satisfiable single range; `unsatisfiable` tells a well-formed
// range beyond the end (416) from a header to ignore (200).
std::optional<ByteRange> parseByteRange(std::string_view header, int64_t size, bool* unsatisfiable);

// How much of a file the host may hand the web engine ahead of the page's
// process. The engine sends each read to that process at once, with no flow
// control of its own, so what the process has not taken yet piles up in the
// host. The host sends a mark after every `markEvery` bytes; the mark comes
// back once the page's process has taken everything before it. Reads wait
// while `maxMarks` marks are out: at most about (maxMarks + 1) * markEvery
// bytes are in flight. A mark overdue (the page's process busy, or blocked
// in a synchronous load of this very file) pauses the window until every
// mark out has come back; with no way to send marks it is turned off.
class DeliveryWindow {
 public:
  DeliveryWindow(int64_t markEvery, int maxMarks) : markEvery_(markEvery), maxMarks_(maxMarks) {}
  bool mayRead() const { return off() || marksOut_ < maxMarks_; }
  // Counts bytes handed on; true when a mark is due now.
  bool handed(int64_t bytes);
  void markReturned();
  void pause() { paused_ = true; }
  void turnOff() { off_ = true; }
  int marksOut() const { return marksOut_; }
  bool off() const { return off_ || paused_; }

 private:
  int64_t markEvery_;
  int maxMarks_;
  int64_t sinceMark_ = 0;
  int marksOut_ = 0;
  bool paused_ = false;
  bool off_ = false;
};
