/*
 * Turns text or file-system paths into URL values and derives new URLs by editing the path.
 * Parsing checks the grammar, then records where the path lies inside the original text; path
 * edits work on the still-encoded path and go through withEncodedPath, which splices the result
 * between the untouched prefix and suffix. Decoding happens on the way out, or to judge a single
 * segment, so an encoded slash never acts as a separator in these edits. Resolving symbolic links
 * is the exception: it decodes the path, asks the file system and builds a fresh file URL.
 */
#include "platform/foundation/url.h"

#include <unistd.h>
#include <uriparser/Uri.h>

#include <array>
#include <string_view>
#include <vector>

#include "platform/foundation/percent_encoding.h"
#include "platform/foundation/physical_path.h"
#include "platform/foundation/shared_library.h"

namespace foundation {

namespace {

std::string percentEncodePath(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  appendPercentEncoded(encoded, text, PercentEncodingSet::urlPathAllowed);
  return encoded;
}

// Path text decoded as found: a stray "%" stands for itself.
std::string decodedPath(std::string_view text) {
  return percentDecode(text, PercentDecoding::lenient).value_or(std::string(text));
}

// Keeps empty parts: "/a/b" gives "", "a", "b", and "a/" gives "a", "". The loop runs while start
// <= size so that the empty part after a final slash, or of an empty path, is still produced.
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

// Doubles the buffer while getcwd reports ERANGE; any other failure, such as a removed directory,
// falls back to "/", so callers can rely on a non-empty result. The final resize cuts the string
// at getcwd's terminating NUL.
std::string currentDirectory() {
  std::string buffer(4096, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

// "file:///" and then only path characters, slashes and complete escapes:
// valid by construction (an empty authority and an absolute path of pchars),
// the form every file URL made here has, so it needs no full parse.
bool isPlainFileURL(const std::string& text) {
  // The prefix is 8 characters long, so the check starts just after the path's leading slash. Text
  // with a query or fragment fails it and takes the full parse.
  return text.starts_with("file:///") &&
         isPercentEncoded(std::string_view(text).substr(8), PercentEncodingSet::urlPathAllowed);
}

// uriparser, loaded with the first URL that is not a plain file URL: a
// start (whose URLs are files) neither maps it nor binds its symbols.
struct UriParser {
  decltype(&::uriParseSingleUriExA) parse;
  decltype(&::uriFreeUriMembersA) free;
};

const UriParser& uriParser() {
  // A function-local static: the library is loaded on the first call, once, even when several
  // threads arrive together.
  static const UriParser loaded = [] {
    SharedLibrary lib("liburiparser.so.1");
    return UriParser{lib.function<decltype(&::uriParseSingleUriExA)>("uriParseSingleUriExA"),
                     lib.function<decltype(&::uriFreeUriMembersA)>("uriFreeUriMembersA")};
  }();
  return loaded;
}

}  // namespace

std::optional<URL> URL::parse(const std::string& text) {
  // A std::string may hold a NUL in the middle, where anything reading it through c_str() would
  // stop early. Checked ahead of both branches, so the plain file form is covered too.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  size_t pos = 0;
  URL url;
  if (isPlainFileURL(text)) {
    url.scheme_ = "file";
    // Just past "file:", the same position the full parse reaches for a scheme, so the splitting
    // below serves both branches.
    pos = 5;
  } else {
    UriUriA uri;
    const char* error = nullptr;
    // The whole range must parse; errorPos is only set on failure.
    const UriParser& parser = uriParser();
    if (parser.parse(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) return std::nullopt;
    if (uri.scheme.first) {
      url.scheme_.assign(uri.scheme.first, uri.scheme.afterLast);
      // One past the scheme's end skips the colon. Without a scheme pos stays 0, and a relative
      // reference is split from its first character.
      pos = static_cast<size_t>(uri.scheme.afterLast - text.c_str()) + 1;
    }
    if (uri.hostText.first && uri.hostText.afterLast) url.host_.assign(uri.hostText.first, uri.hostText.afterLast);
    parser.free(&uri);
  }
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

// An empty path names the current directory. The result is absolute before encoding, so `encoded`
// is never empty when its last character is read.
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
  // ASCII case folding: only 'F' and 'f' fold to 'f', and so on.
  static constexpr std::string_view kFile = "file";
  if (scheme_.size() != kFile.size()) return false;
  for (size_t i = 0; i < kFile.size(); ++i)
    if ((scheme_[i] | 0x20) != kFile[i]) return false;
  return true;
}

std::string URL::urlPath() const { return decodedPath(rawPath_); }

std::string URL::path() const {
  std::string decoded = urlPath();
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

// Splits before decoding, so "/a%2Fb" yields "a/b" as one component rather than "b". Trailing
// slashes are dropped first: "/a/b/" gives "b".
std::string URL::lastPathComponent() const {
  std::string p = rawPath_;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return decodedPath(slash == std::string::npos ? p : p.substr(slash + 1));
}

std::string URL::pathExtension() const {
  std::string last = lastPathComponent();
  size_t dot = last.rfind('.');
  // ".profile" and "name." have no extension, while "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
  return last.substr(dot + 1);
}

URL URL::withEncodedPath(const std::string& encodedPath) const {
  URL out = *this;
  out.text_.clear();
  out.text_.reserve(text_.size() - pathLength_ + encodedPath.size());
  out.text_.append(text_, 0, pathStart_);
  out.text_ += encodedPath;
  out.text_.append(text_, pathStart_ + pathLength_);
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

// Keeps the slash before the dropped component: "/a/b/" becomes "/a/" and "/a" becomes "/". A
// relative path of one component becomes empty.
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
    std::string decoded = decodedPath(seg);
    if (seg.empty() || decoded == ".") continue;
    if (decoded == "..") {
      // A kept ".." cannot be cancelled by the next one: "a/../../b" becomes "../b", and "../.."
      // stays whole. On an absolute path a ".." with nothing before it is dropped, so "/../a"
      // becomes "/a".
      if (!kept.empty() && decodedPath(kept.back()) != "..") {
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
  // Judged on the original path, so "/a/./b/" keeps its final slash. The check for empty matters
  // for "./": a slash added there would turn a relative path into the root.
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
  std::string resolved = PhysicalPath::resolve(decoded).path();
  // Built afresh from the resolved path, so just the path and its directory mark carry over; a
  // host, query or fragment does not.
  return fileURLWithPath(resolved, hasDirectoryPath() && resolved != "/");
}

}  // namespace foundation
