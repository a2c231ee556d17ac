/*
 * Turns a page's request for a file in the app's container into an answer with status, headers and
 * an open file. The path is split into a root key and a relative part, the file is opened beneath
 * that root, and all later checks use the open descriptor. A range header then decides between the
 * whole file, a part of it and a refusal. The answer holds the descriptor with an offset and a
 * length, and the bytes are not read here. DeliveryWindow keeps count of marks sent along with the
 * data, so that a paused delivery can tell when the receiver has caught up.
 */
#include "host/container_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>

#include "platform/foundation/http_syntax.h"
#include "platform/foundation/work_in_progress.h"
#include "plugins/filesystem/page_file_url.h"

namespace {

// Maps the root key of a page URL to a folder below the container. Keys must match exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFolders = {{
    {"documents", "Documents"},
    {"caches", "Library/Caches"},
    {"library", "Library"},
    {"nocloud", "Library/NoCloud"},
    {"tmp", "tmp"},
}};

// Builds an answer without a file. The reason serves as the body too, and no-store keeps a refusal
// from being remembered after the file has appeared.
ContainerFileAnswer textAnswer(int status, const char* reason) {
  ContainerFileAnswer answer;
  answer.status = status;
  answer.reason = reason;
  answer.body = reason;
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

// Formats the time in GMT as HTTP dates need it: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". Parts of
// a second are lost.
std::string httpDate(time_t when) {
  char buffer[64];
  struct tm tm;
  gmtime_r(&when, &tm);
  strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) { return foundation::trimming(text, foundation::kSpaceAndTab); }

// Accepts only a whole number from 0 up that fills the entire text. "12a", "-5", an empty text and
// a value too large for 64 bits all give nothing.
std::optional<int64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> containerRootFolder(const std::string& containerRoot, std::string_view key) {
  for (const auto& [k, folder] : kFolders)
    if (k == key) return containerRoot + "/" + std::string(folder);
  return std::nullopt;
}

// Chooses the type by the name's last extension, ignoring case: "a/Photo.PNG" gives image/png. The
// content of the file is not looked at.
std::string containerContentType(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"ogv", "video/ogg"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"wav", "audio/wav"},
      {"flac", "audio/flac"},
      {"opus", "audio/ogg"},
      {"pdf", "application/pdf"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  // Cuts off the folders first, so that a dot in a folder's name is not taken for the start of an
  // extension.
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  // A name whose only dot comes first, such as ".png", is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension = lower(name.substr(dot + 1));
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return std::string(type);
  // HTML, XHTML, XML, script and everything unknown: never a live document.
  static constexpr std::array<std::string_view, 7> kActive = {"html", "htm", "xhtml", "xml", "js", "mjs", "css"};
  // Sent as plain text, these files show their source instead of being run or rendered.
  for (auto active : kActive)
    if (active == extension) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// There are three outcomes. A range means a part is served. Nothing with the flag false means the
// header is to be ignored and the whole file sent. Nothing with the flag true means the range is
// well formed but lies outside the file.
std::optional<ByteRange> parseByteRange(std::string_view header, int64_t size, bool* unsatisfiable) {
  *unsatisfiable = false;
  header = trim(header);
  // A header shorter than six characters fails here, so the substr(6) below cannot start past the
  // end.
  if (!lower(header.substr(0, 6)).starts_with("bytes=")) return std::nullopt;
  std::string_view range = trim(header.substr(6));
  // Several ranges would need a multipart answer; the whole file serves them.
  if (range.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view from = trim(range.substr(0, dash));
  std::string_view to = trim(range.substr(dash + 1));
  // With no start, the number counts bytes from the end. For a size of 100, "-30" gives 70 to 99,
  // and "-500" is cut down to the whole file, 0 to 99.
  if (from.empty()) {
    auto suffix = number(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) {
      *unsatisfiable = true;
      return std::nullopt;
    }
    return ByteRange{size - std::min(*suffix, size), size - 1};
  }
  auto first = number(from);
  if (!first) return std::nullopt;
  // An open end such as "40-" gets the largest possible value, which the last line cuts down to
  // the end of the file.
  std::optional<int64_t> last = to.empty() ? std::optional<int64_t>(INT64_MAX) : number(to);
  // An end before the start, as in "9-5", makes the header malformed, so it is ignored and not
  // refused.
  if (!last || *last < *first) return std::nullopt;
  // Positions start at 0, so in a file of 100 bytes the first position outside is 100. For an
  // empty file each start is outside.
  if (*first >= size) {
    *unsatisfiable = true;
    return std::nullopt;
  }
  // Both ends are inclusive. For a size of 100, "90-200" becomes 90 to 99.
  return ByteRange{*first, std::min(*last, size - 1)};
}

ContainerFileAnswer serveContainerFile(const std::string& containerRoot, const ContainerFileRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return textAnswer(405, "Method Not Allowed");
  // A final "." names the folder before it, as a URL parser would read it.
  std::string_view path = request.path;
  // Removes the dot but keeps the slash, so "a.txt/." becomes "a.txt/" and meets the check for a
  // trailing slash below.
  if (path.ends_with("/.")) path.remove_suffix(1);
  auto target = parsePageFilePath(path);
  if (!target) return textAnswer(403, "Forbidden");
  auto root = containerRootFolder(containerRoot, pageFileRootKey(target->root));
  // An empty relative part names the root folder itself, which is not a file that can be served.
  if (!root || target->relative.empty()) return textAnswer(403, "Forbidden");
  // Work in flight is not there yet, whatever a killed host left of it.
  if (foundation::pathHasWorkInProgress(target->relative)) return textAnswer(404, "Not Found");
  // O_NONBLOCK keeps the open from waiting when the name is a pipe that nobody writes to, and
  // O_NOCTTY keeps a terminal from becoming the process's own.
  auto opened = openBeneath(*root, target->relative, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!opened) {
    int err = opened.error();
    // Only a missing name is reported as not found. Other failures, such as missing permission,
    // give 403.
    if (err == ENOENT || err == ENOTDIR) return textAnswer(404, "Not Found");
    return textAnswer(403, "Forbidden");
  }
  struct stat info;
  // Asks the open descriptor and not the path, so the type, size and times belong to the file that
  // will be sent, even if the name is replaced meanwhile.
  if (::fstat(opened->get(), &info) != 0) return textAnswer(403, "Forbidden");
  // "a.txt/" names a folder "a.txt", which is not there: the file is not served
  // under a name it does not have (the kernel's ENOTDIR).
  if (target->relative.ends_with('/') && !S_ISDIR(info.st_mode)) return textAnswer(404, "Not Found");
  // Folders, pipes, sockets and devices end here, including a folder that passed the check above
  // with its trailing slash.
  if (!S_ISREG(info.st_mode)) return textAnswer(403, "Forbidden");
  // Reads below may block on a slow disk, never on a pipe: it is a regular file.
  int flags = ::fcntl(opened->get(), F_GETFL);
  if (flags >= 0) ::fcntl(opened->get(), F_SETFL, flags & ~O_NONBLOCK);

  int64_t size = info.st_size;
  char tag[96];
  // Inode, size and modification time down to the nanosecond make up the tag, so replacing or
  // rewriting the file normally changes it. The longest result is 69 characters, which fits the
  // buffer.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(info.st_mtim.tv_sec),
                static_cast<unsigned long>(info.st_mtim.tv_nsec));
  std::string etag = tag;
  std::string lastModified = httpDate(info.st_mtim.tv_sec);

  ContainerFileAnswer answer;
  answer.contentType = containerContentType(target->relative);
  answer.headers = {
      {"Accept-Ranges", "bytes"},
      // The file may change at any time: never answered from a cache.
      {"Cache-Control", "no-store"},
      {"ETag", etag},
      {"Last-Modified", lastModified},
      {"X-Content-Type-Options", "nosniff"},
      // Shown as media or fetched as data, never run as a page of the app.
      {"Content-Security-Policy", "sandbox; default-src 'none'; img-src 'self' data:; media-src 'self'"},
  };
  // If-Range may carry the tag or the date, and either must match exactly for the range to be
  // used. Otherwise the whole current file is sent, so the receiver does not join parts of two
  // versions.
  bool useRange = request.range.has_value();
  // A range of an older version of the file is not a range of this one.
  if (useRange && request.ifRange && trim(*request.ifRange) != etag && trim(*request.ifRange) != lastModified)
    useRange = false;
  if (useRange) {
    bool unsatisfiable = false;
    auto range = parseByteRange(*request.range, size, &unsatisfiable);
    if (unsatisfiable) {
      auto refused = textAnswer(416, "Range Not Satisfiable");
      refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      refused.headers.emplace_back("Accept-Ranges", "bytes");
      return refused;
    }
    // Without a usable range the code falls through to the full answer with status 200.
    if (range) {
      answer.status = 206;
      answer.reason = "Partial Content";
      answer.offset = range->first;
      // The last byte is included, hence the 1: 70 to 99 is 30 bytes.
      answer.length = range->last - range->first + 1;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                       std::to_string(range->last) + "/" + std::to_string(size));
      // The answer takes over the descriptor. On the paths that return a refusal instead, it is
      // released with the local variable.
      answer.file = std::move(*opened);
      if (request.method == "HEAD") answer.length = 0;
      return answer;
    }
  }
  answer.status = 200;
  answer.reason = "OK";
  answer.offset = 0;
  // A HEAD request gets the same status and headers as GET but no bytes to send.
  answer.length = request.method == "HEAD" ? 0 : size;
  answer.file = std::move(*opened);
  return answer;
}

// Adds up the bytes handed on and returns true when a mark is due, which counts as out from then
// on. The sum restarts at 0 and drops any excess: with a mark every 100 bytes, one piece of 250
// gives one mark, not two. When the window is off, nothing is counted.
bool DeliveryWindow::handed(int64_t bytes) {
  if (off()) return false;
  sinceMark_ += bytes;
  if (sinceMark_ < markEvery_) return false;
  sinceMark_ = 0;
  ++marksOut_;
  return true;
}

void DeliveryWindow::markReturned() {
  // A mark that returns when none is out is ignored, so the count does not fall below zero.
  if (marksOut_ > 0) --marksOut_;
  // Everything handed on before the pause has been taken: the page's process
  // keeps up again.
  if (paused_ && marksOut_ == 0) {
    paused_ = false;
    // Counting starts afresh after a pause, so the next mark is due a full interval later.
    sinceMark_ = 0;
  }
}
