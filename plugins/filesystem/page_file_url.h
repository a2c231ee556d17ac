// Container files as URLs of the app's own origin, so the page can show them
// (<img>, <video>, fetch) without base64 through the bridge:
//   app://localhost/__container__/<root>/<path below the root, percent-encoded>
// with <root> one of documents, caches, library, nocloud, tmp. The desktop
// host's scheme handler serves them from beneath that root only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "filesystemlib/yrl_file_types.h"

inline constexpr std::string_view kPageFileOrigin = "app://localhost";
inline constexpr std::string_view kPageFilePrefix = "/__container__/";

// "documents", "caches", ...
std::string_view pageFileRootKey(YRLFILEDirectoryType root);
std::optional<YRLFILEDirectoryType> pageFileRootType(std::string_view key);

// The page URL of `relative` (decoded, "/"-separated, no leading "/") below `root`.
std::string pageFileUrl(YRLFILEDirectoryType root, std::string_view relative);

// True when a request path is one of ours (starts with the prefix).
bool isPageFilePath(std::string_view requestPath);

struct PageFileTarget {
  YRLFILEDirectoryType root;
  std::string relative;  // decoded; "" for the root itself
};
// The root and the decoded path of a request path (its query and fragment
// already cut off), or absent when it is refused: not ours, an unknown root,
// bad percent-escapes, a NUL, a "." or ".." segment, a backslash.
std::optional<PageFileTarget> parsePageFilePath(std::string_view requestPath);
