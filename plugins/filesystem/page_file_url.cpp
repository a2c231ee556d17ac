/*
 * Translates both ways between a container location (root type and decoded path) and the page URL
 * that names it. One key table serves both directions, so the two cannot drift apart. Parsing runs
 * in a fixed order: prefix, root key, strict decoding, then checks on the decoded text, giving up
 * at the first failure.
 */
#include "plugins/filesystem/page_file_url.h"

#include <array>
#include <utility>

#include "platform/foundation/percent_encoding.h"

namespace {

using T = YRLFILEDirectoryType;
constexpr std::array<std::pair<std::string_view, T>, 5> kKeys = {{
    {"documents", T::document},
    {"caches", T::cache},
    {"library", T::library},
    {"nocloud", T::notSyncedLibrary},
    {"tmp", T::temporary},
}};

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
  std::string url(kPageFileOrigin);
  url += kPageFilePrefix;
  url += pageFileRootKey(root);
  url += '/';
  foundation::appendPercentEncoded(url, relative, foundation::PercentEncodingSet::urlPathUnreserved);
  return url;
}

bool isPageFilePath(std::string_view requestPath) { return requestPath.starts_with(kPageFilePrefix); }

std::optional<PageFileTarget> parsePageFilePath(std::string_view requestPath) {
  if (!isPageFilePath(requestPath)) return std::nullopt;
  std::string_view rest = requestPath.substr(kPageFilePrefix.size());
  size_t slash = rest.find('/');
  // With no slash, find gives npos and substr takes the whole rest, so "/__container__/tmp" names
  // the root itself with an empty path.
  auto root = pageFileRootType(rest.substr(0, slash));
  if (!root) return std::nullopt;
  std::string_view encoded = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  auto decodedText = foundation::percentDecode(encoded, foundation::PercentDecoding::strict);
  // The explicit length 2 keeps the NUL in the search set; as a plain C string it would end there
  // and match nothing.
  if (!decodedText || decodedText->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) return std::nullopt;
  std::string decoded = std::move(*decodedText);
  // Segments as the kernel will see them: no way up, nothing that names
  // the same item twice.
  size_t start = 0;
  // Runs on decoded text, so escaped dots count too: "a/%2e%2e" has become "a/..", whose second
  // segment is refused.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return PageFileTarget{*root, std::move(decoded)};
}
