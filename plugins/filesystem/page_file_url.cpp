#include "plugins/filesystem/page_file_url.h"

#include <array>
#include <utility>

namespace {

using T = YRLFILEDirectoryType;
constexpr std::array<std::pair<std::string_view, T>, 5> kKeys = {{
    {"documents", T::document},
    {"caches", T::cache},
    {"library", T::library},
    {"nocloud", T::notSyncedLibrary},
    {"tmp", T::temporary},
}};

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view pageFileRootKey(YRLFILEDirectoryType root) {
  for (const auto& [key, type] : kKeys)
    if (type == root) return key;
  return "documents";
}

std::optional<YRLFILEDirectoryType> pageFileRootType(std::string_view key) {
  for (const auto& [text, type] : kKeys)
    if (text == key) return type;
  return std::nullopt;
}

std::string pageFileUrl(YRLFILEDirectoryType root, std::string_view relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(kPageFileOrigin);
  url += kPageFilePrefix;
  url += pageFileRootKey(root);
  url += '/';
  for (unsigned char c : relative) {
    if (unreserved(c) || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool isPageFilePath(std::string_view requestPath) { return requestPath.starts_with(kPageFilePrefix); }

std::optional<PageFileTarget> parsePageFilePath(std::string_view requestPath) {
  if (!isPageFilePath(requestPath)) return std::nullopt;
  std::string_view rest = requestPath.substr(kPageFilePrefix.size());
  size_t slash = rest.find('/');
  auto root = pageFileRootType(rest.substr(0, slash));
  if (!root) return std::nullopt;
  std::string_view encoded = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  std::string decoded;
  decoded.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      int high = hexValue(encoded[i + 1]);
      int low = hexValue(encoded[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    decoded += c;
  }
  // Segments as the kernel will see them: no way up, nothing that names
  // the same item twice.
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return PageFileTarget{*root, std::move(decoded)};
}
