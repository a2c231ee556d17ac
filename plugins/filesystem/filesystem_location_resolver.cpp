/*
 * Turns the options of a plugin call into the encodings, search paths, write content and file URLs
 * that the filesystem library takes. The free functions map option text to library values and give
 * an unknown name a default instead of an error. resolve and resolvePair read the location
 * options, choose roots through those functions and pass each path to url, where rootless,
 * unresolvable and reserved paths are refused. Failures come back as error values, so a caller has
 * to test the result before using it.
 */
#include "plugins/filesystem/filesystem_location_resolver.h"

#include <array>
#include <string_view>

#include "platform/foundation/work_in_progress.h"
#include "plugin/base64.h"
#include "plugin/bridge_helpers.h"
#include "plugins/filesystem/large_buffer.h"

namespace {

// The comparison is exact and case-sensitive, so "documents" finds nothing. The empty result
// leaves the default to the caller: searchPathOption picks the document root, toSearchPathOption
// its fallback.
std::optional<YRLFILESearchPath> knownRoot(const std::string& name) {
  using T = YRLFILEDirectoryType;
  static constexpr std::array<std::pair<std::string_view, T>, 9> kRoots = {{
      {"CACHE", T::cache},
      {"DATA", T::document},
      {"DOCUMENTS", T::document},
      {"EXTERNAL", T::document},
      {"EXTERNAL_CACHE", T::document},
      {"EXTERNAL_STORAGE", T::document},
      {"LIBRARY", T::library},
      {"LIBRARY_NO_CLOUD", T::notSyncedLibrary},
      {"TEMPORARY", T::temporary},
  }};
  for (const auto& [text, type] : kRoots)
    if (text == name) return YRLFILESearchPath::directory(type);
  return std::nullopt;
}

}  // namespace

YRLFILEEncoding encodingOption(const std::optional<std::string>& value) {
  if (!value) return YRLFILEEncoding::byteBuffer();
  if (*value == "ascii") return YRLFILEEncoding::string(YRLFILEStringEncoding::ascii);
  if (*value == "utf16") return YRLFILEEncoding::string(YRLFILEStringEncoding::utf16);
  return YRLFILEEncoding::string(YRLFILEStringEncoding::utf8);
}

YRLFILESearchPath searchPathOption(const std::optional<std::string>& value) {
  if (!value || value->empty()) return YRLFILESearchPath::raw();
  return knownRoot(*value).value_or(YRLFILESearchPath::directory(YRLFILEDirectoryType::document));
}

// "" needs no test of its own here: it matches no name in the table and so ends at the fallback,
// where searchPathOption would give raw.
YRLFILESearchPath toSearchPathOption(const std::optional<std::string>& value, const YRLFILESearchPath& fallback) {
  if (!value) return fallback;
  return knownRoot(*value).value_or(fallback);
}

std::optional<YRLFILEEncodingValueMapper> contentOption(const PluginCall& call) {
  // Read in place: "data" can be a whole file, too big to copy for nothing.
  auto it = call.options().find("data");
  if (it == call.options().end() || !it->is_string()) return std::nullopt;
  const auto& data = it->get_ref<const std::string&>();
  if (auto encoding = call.getString("encoding")) {
    // The dereference holds because encodingOption gives a string encoding for any text that is
    // present; bytes come only from an absent value.
    return YRLFILEEncodingValueMapper::string(*encodingOption(encoding).stringEncoding(), data);
  }
  if (data.starts_with("data:")) {
    auto bytes = decodeBase64OrDataUrl(data);
    if (!bytes) return std::nullopt;
    return YRLFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
  }
  // Plain base64, as decodeBase64OrDataUrl takes it, into a buffer prepared
  // for its size first.
  foundation::Data bytes;
  // Four base64 characters carry three bytes, so 8 characters reserve 6. The reservation has to
  // come before the advice below, which needs the address and capacity of the buffer that will be
  // filled.
  bytes.reserve(data.size() / 4 * 3);
  adviseHugePages(bytes.data(), bytes.capacity());
  if (!base64Decode(data, bytes)) return std::nullopt;
  return YRLFILEEncodingValueMapper::byteBuffer(std::move(bytes));
}

std::expected<foundation::URL, FilesystemError> FilesystemLocationResolver::url(const std::string& path,
                                                                                const YRLFILESearchPath& root) const {
  // Tested before the library is asked, so a refused raw path is never resolved.
  if (!rawPathsAllowed && root.isRaw()) return std::unexpected(FilesystemError::rawPathNotAllowed(path));
  auto resolved = service.getFileURL(path, root);
  if (!resolved) return std::unexpected(FilesystemError::invalidPath(path, resolved.error()));
  // The names of the host's work in flight are its own: a page item never
  // takes one, so none is hidden from a listing or removed at a start.
  if (foundation::pathHasWorkInProgress(resolved->path()))
    return std::unexpected(
        FilesystemError::invalidPath(path, YRLFILEFailure(foundation::posixError("open", resolved->path(), EINVAL))));
  return std::move(*resolved);
}

std::expected<foundation::URL, FilesystemError> FilesystemLocationResolver::resolve(const PluginCall& call,
                                                                                    YRLFileMethod method) const {
  auto path = call.getString("path");
  if (!path) return std::unexpected(FilesystemError::invalidInput(method));
  return url(*path, searchPathOption(call.getString("directory")));
}

std::expected<std::pair<foundation::URL, foundation::URL>, FilesystemError> FilesystemLocationResolver::resolvePair(
    const PluginCall& call, YRLFileMethod method) const {
  auto from = call.getString("from");
  if (!from) return std::unexpected(FilesystemError::invalidInput(method));
  auto to = call.getString("to");
  if (!to) return std::unexpected(FilesystemError::invalidInput(method));
  auto fromRoot = searchPathOption(call.getString("directory"));
  // Without "toDirectory" the destination shares the source's root, raw included.
  auto toRoot = toSearchPathOption(call.getString("toDirectory"), fromRoot);
  // The source is resolved first, so when both locations are bad the error is the one for "from".
  auto source = url(*from, fromRoot);
  if (!source) return std::unexpected(source.error());
  auto destination = url(*to, toRoot);
  if (!destination) return std::unexpected(destination.error());
  return std::pair{std::move(*source), std::move(*destination)};
}
