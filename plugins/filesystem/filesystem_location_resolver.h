// Page options of the Filesystem plugin turned into library values: the
// "encoding" and "directory" tables, the content of a write, and the
// "path"/"directory" (or "from"/"to") locations resolved to file URLs by the
// library. The resolver is made per call over a copy of the plugin's manager.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/filesystem_error.h"

// Absent: bytes; "ascii", "utf16": those; every other text: utf8.
YRLFILEEncoding encodingOption(const std::optional<std::string>& value);
// Absent or "": raw; the known names: their roots; any other text: document.
YRLFILESearchPath searchPathOption(const std::optional<std::string>& value);
// As searchPathOption, but absent, "" and unknown names give `fallback`.
YRLFILESearchPath toSearchPathOption(const std::optional<std::string>& value, const YRLFILESearchPath& fallback);
// "data" with "encoding": text to write in that encoding; "data" alone:
// base64 or a base64 data URL, as bytes. Absent when there is no usable data.
std::optional<YRLFILEEncodingValueMapper> contentOption(const PluginCall& call);

struct FilesystemLocationResolver {
  YRLFILEManager service;
  // The app's capabilities: false refuses every location without a root.
  bool rawPathsAllowed = true;

  // "path" with "directory", for the file method `method`, which a missing
  // "path" names.
  [[nodiscard]] std::expected<foundation::URL, FilesystemError> resolve(const PluginCall& call,
                                                                        YRLFileMethod method) const;
  // "from" with "directory", "to" with "toDirectory" (defaulting to the first).
  [[nodiscard]] std::expected<std::pair<foundation::URL, foundation::URL>, FilesystemError> resolvePair(
      const PluginCall& call, YRLFileMethod method) const;
  // A path already read, under its root.
  [[nodiscard]] std::expected<foundation::URL, FilesystemError> url(const std::string& path,
                                                                    const YRLFILESearchPath& root) const;
};
