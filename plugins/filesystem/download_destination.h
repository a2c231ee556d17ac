// Where a download's body may go: the root of a "directory" option, the
// checked destination of its "path" beneath that root, and why a
// destination is refused. Pure path rules over the container's folders;
// used by the download path when it prepares a call.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The root folder for a "directory" option: "CACHE", "LIBRARY", anything
// else the documents folder. Absent when the platform has none.
std::optional<std::string> downloadRootFor(const std::string& directory);

// The components of a "path" option, or absent when it is empty or has a
// ".." or NUL. A leading "/" is a separator like any other.
std::optional<std::vector<std::string>> splitDownloadPath(const std::string& path);

// The first `count` components joined with "/".
std::string joinDownloadPath(const std::vector<std::string>& components, size_t count);

// The destination for `path` under `root`, or absent when the path is not
// usable or runs through a link that leaves the root.
std::optional<std::string> resolveDownloadDestination(const std::string& root, const std::string& path);

// Why a download may not be placed at `destination` (a folder, or the root
// folder of another directory), or absent when it may.
[[nodiscard]] std::optional<std::string> downloadDestinationProblem(const std::string& root,
                                                                    const std::string& destination);
