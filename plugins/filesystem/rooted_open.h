// Opening a page-given location for reading beneath its root folder, so that
// no "..", absolute link or link swapped in mid-call can lead outside it
// (through RootedDirectory). Used by the Filesystem methods that stream a
// file and by the container file route.
#pragma once

#include <expected>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "platform/foundation/rooted_directory.h"

using OwnedFd = foundation::UniqueFd;

// `relative` (no leading "/") opened beneath the folder `root` with `flags`
// (O_CLOEXEC added); the errno when it cannot be, EXDEV for a path that
// would leave the root, ELOOP for a link cycle.
[[nodiscard]] std::expected<OwnedFd, int> openBeneath(const std::string& root, const std::string& relative, int flags);

// A resolved location of a file method opened for reading: beneath its root
// for a rooted search path (the rest of the URL's path below the root
// folder), as it stands for a raw one, as the file methods take raw paths.
[[nodiscard]] std::expected<OwnedFd, int> openLocationForReading(const YRLFILEManager& service,
                                                                 const YRLFILESearchPath& searchPath,
                                                                 const foundation::URL& url, int extraFlags = 0);
// The root folder of a rooted search path (no trailing slash), or absent.
std::optional<std::string> rootFolderOf(const YRLFILEManager& service, const YRLFILESearchPath& searchPath);
// The part of `path` below `root` (ContainedPath's rule, as text), or absent
// when it is not below it.
std::optional<std::string> pathBelow(const std::string& path, const std::string& root);
