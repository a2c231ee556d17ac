#include "platform/foundation/url.h"

#include <uriparser/Uri.h>

namespace foundation {

namespace {
std::string range(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string(r.first, r.afterLast);
}

bool pathCharAllowed(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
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

std::optional<URL> URL::parse(const std::string& text) {
  // uriparser sets the error position only on failure; the whole range must
  // parse, and a NUL byte is never part of a URL.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) != URI_SUCCESS) return std::nullopt;
  URL url;
  url.text_ = text;
  url.scheme_ = range(uri.scheme);
  url.host_ = range(uri.hostText);
  std::string path;
  if (uri.absolutePath || (uri.pathHead && url.hasScheme() && uri.hostText.first)) path = "/";
  for (auto* seg = uri.pathHead; seg; seg = seg->next) {
    path += range(seg->text);
    if (seg->next) path += "/";
  }
  url.rawPath_ = path;
  uriFreeUriMembersA(&uri);
  return url;
}

URL URL::fileURLWithPath(const std::string& path, bool isDirectory) {
  std::string encoded;
  for (unsigned char c : path) {
    if (pathCharAllowed(c)) {
      encoded += static_cast<char>(c);
    } else {
      static const char* digits = "0123456789ABCDEF";
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  if (isDirectory && (encoded.empty() || encoded.back() != '/')) encoded += '/';
  URL url;
  url.text_ = "file://" + encoded;
  url.scheme_ = "file";
  url.rawPath_ = encoded;
  return url;
}

bool URL::isFileURL() const {
  std::string lower;
  for (char c : scheme_) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "file";
}

std::string URL::urlPath() const { return percentDecode(rawPath_); }

}  // namespace foundation
