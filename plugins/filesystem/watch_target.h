// What a watch watches, opened before its monitors are made: the folder
// itself, or for a file the folder holding it and its name there. The open
// is the existence check, beneath the root for a rooted location.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "plugins/filesystem/rooted_open.h"

struct WatchTarget {
  OwnedFd folder;
  std::string name;
  // A folder watch: the folder holding the watched one and its name there.
  // While the watched folder is held open its own deletion raises no event
  // on it, so the holder's entry tells of it.
  OwnedFd holder;
  std::string ownName;
};

// The item at `path`, opened beneath `root` when given (EXDEV when `path` is
// not below it; links beneath it are followed), else as it stands; the
// errno when it cannot be.
[[nodiscard]] std::expected<WatchTarget, int> openWatchTarget(const std::optional<std::string>& root,
                                                              const std::string& path);
