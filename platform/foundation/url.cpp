#include "platform/foundation/url.h"

#include <sys/stat.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cctype>
#include <deque>
#include <vector>

namespace foundation {

namespace {

bool pathCharAllowed(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joinAbsolute(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::string currentDirectory() {
  std::string buffer(4096, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// Kernel-style resolution: links are replaced by their targets as they are met,
// so ".." after a link climbs from the target. A missing component is taken
// as the plain folder a recursive create would make, so names under it are
// text, and a ".." that climbs back out of it resumes resolving links
// ("new/../link/x" reaches the link's target once "new" exists).
std::string resolvePhysically(const std::string& path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  std::deque<std::string> pending;
  for (auto& part : splitPath(path)) pending.push_back(std::move(part));
  std::vector<std::string> out;
  bool unresolvable = path.find('\0') != std::string::npos;
  size_t missingDepth = 0;  // trailing components of `out` that do not exist
  int links = 0;
  while (!pending.empty()) {
    std::string comp = std::move(pending.front());
    pending.pop_front();
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!out.empty()) out.pop_back();
      if (missingDepth > 0) --missingDepth;
      continue;
    }
    out.push_back(comp);
    if (unresolvable) continue;
    if (missingDepth > 0) {
      ++missingDepth;
      continue;
    }
    std::string current = joinAbsolute(out);
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      missingDepth = 1;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks) {
      unresolvable = true;
      continue;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n;
    while ((n = readlink(current.c_str(), target.data(), target.size())) == static_cast<ssize_t>(target.size()))
      target.resize(target.size() * 2);
    if (n < 0) {
      unresolvable = true;
      continue;
    }
    target.resize(static_cast<size_t>(n));
    out.pop_back();
    if (!target.empty() && target[0] == '/') out.clear();
    auto targetParts = splitPath(target);
    pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
  }
  return joinAbsolute(out);
}

}  // namespace

std::string percentDecode(const std::string& text, bool* ok) {
  std::string out;
  out.reserve(text.size());
  if (ok) *ok = true;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) {
        if (ok) *ok = false;
        out += text[i];
        continue;
      }
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) {
        if (ok) *ok = false;
        out += text[i];
        continue;
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string percentEncodePath(const std::string& text, bool keepSlash) {
  static const char* digits = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (pathCharAllowed(c) || (keepSlash && c == '/')) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

std::optional<URL> URL::parse(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  UriUriA uri;
  const char* error = nullptr;
  // The whole range must parse; errorPos is only set on failure.
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) return std::nullopt;
  size_t pos = 0;
  URL url;
  if (uri.scheme.first) {
    url.scheme_.assign(uri.scheme.first, uri.scheme.afterLast);
    pos = static_cast<size_t>(uri.scheme.afterLast - text.c_str()) + 1;
  }
  if (uri.hostText.first && uri.hostText.afterLast) url.host_.assign(uri.hostText.first, uri.hostText.afterLast);
  uriFreeUriMembersA(&uri);
  // The grammar is validated; split the text itself so the path keeps its
  // exact spelling (empty segments included).
  if (text.compare(pos, 2, "//") == 0) {
    size_t end = text.find_first_of("/?#", pos + 2);
    pos = end == std::string::npos ? text.size() : end;
  }
  size_t pathEnd = text.find_first_of("?#", pos);
  if (pathEnd == std::string::npos) pathEnd = text.size();
  url.text_ = text;
  url.pathStart_ = pos;
  url.pathLength_ = pathEnd - pos;
  url.rawPath_ = text.substr(pos, pathEnd - pos);
  return url;
}

URL URL::fileURLWithPath(const std::string& path, bool isDirectory) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::string cwd = currentDirectory();
    absolute = cwd + (cwd.back() == '/' ? "" : "/") + absolute;
  }
  std::string encoded = percentEncodePath(absolute);
  if (isDirectory && encoded.back() != '/') encoded += '/';
  URL url;
  url.text_ = "file://" + encoded;
  url.scheme_ = "file";
  url.rawPath_ = encoded;
  url.pathStart_ = 7;
  url.pathLength_ = encoded.size();
  return url;
}

bool URL::isFileURL() const {
  std::string lower;
  for (char c : scheme_) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "file";
}

std::string URL::urlPath() const { return percentDecode(rawPath_); }

std::string URL::path() const {
  std::string decoded = urlPath();
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

std::string URL::lastPathComponent() const {
  std::string p = rawPath_;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return percentDecode(slash == std::string::npos ? p : p.substr(slash + 1));
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  size_t dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

URL URL::withEncodedPath(const std::string& encodedPath) const {
  URL out = *this;
  out.text_ = text_.substr(0, pathStart_) + encodedPath + text_.substr(pathStart_ + pathLength_);
  out.rawPath_ = encodedPath;
  out.pathLength_ = encodedPath.size();
  return out;
}

URL URL::appendingPathComponent(const std::string& component, bool isDirectory) const {
  std::string base = rawPath_;
  bool hasAuthority = text_.compare(scheme_.empty() ? 0 : scheme_.size() + 1, 2, "//") == 0;
  if ((!base.empty() || hasAuthority) && (base.empty() || base.back() != '/')) base += '/';
  if (component.empty()) return withEncodedPath(base);
  std::string added = percentEncodePath(component);
  if (isDirectory && added.back() != '/') added += '/';
  return withEncodedPath(base + added);
}

URL URL::appendingPath(const std::string& relativePath) const {
  return appendingPathComponent(relativePath, !relativePath.empty() && relativePath.back() == '/');
}

URL URL::deletingLastPathComponent() const {
  std::string p = rawPath_;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return withEncodedPath("/");
  size_t slash = p.rfind('/');
  return withEncodedPath(slash == std::string::npos ? std::string() : p.substr(0, slash + 1));
}

URL URL::standardized() const {
  if (rawPath_.empty()) return *this;
  bool absolute = rawPath_[0] == '/';
  std::vector<std::string> kept;
  // Dots are judged decoded, so "%2E%2E" cannot pass as a plain name.
  for (auto& seg : splitPath(rawPath_)) {
    std::string decoded = percentDecode(seg);
    if (seg.empty() || decoded == ".") continue;
    if (decoded == "..") {
      if (!kept.empty() && percentDecode(kept.back()) != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  if (hasDirectoryPath() && !out.empty() && out.back() != '/') out += '/';
  return withEncodedPath(out);
}

URL URL::resolvingSymlinksInPath() const {
  if (!isFileURL()) return *this;
  std::string decoded = urlPath();
  if (decoded.empty() || decoded[0] != '/') {
    std::string cwd = currentDirectory();
    decoded = cwd + "/" + decoded;
  }
  std::string resolved = resolvePhysically(decoded);
  return fileURLWithPath(resolved, hasDirectoryPath() && resolved != "/");
}

}  // namespace foundation
