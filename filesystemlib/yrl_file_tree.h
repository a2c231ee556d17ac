// Item-by-descriptor helpers of the library: removing and copying whole
// trees with the *at calls on folders already opened beneath a root, never
// following a link and never looking a path up from "/". Results are 0 or an
// errno. Internal to the library.
#pragma once

#include <sys/types.h>

#include <string>

namespace yrlfile {

// Removes `name` in `folderFd`: a file or link, or a folder with all it holds.
int removeTreeAt(int folderFd, const std::string& name);

// Copies the item `srcName` in `srcFolderFd` (links as links, folders with
// their contents, files with mode and times, FIFOs as FIFOs) to the new name
// `dstName` in `dstFolderFd`. Anything else (sockets, devices) fails with
// ENOTSUP. A folder being copied into itself is skipped where it is met.
// Leaves what it made on failure: callers copy to a hidden name and remove it.
int copyItemAt(int srcFolderFd, const std::string& srcName, int dstFolderFd, const std::string& dstName);

// Copies the bytes of `in` into `out` from their current offsets.
int copyBytes(int in, int out);

// A hidden name beside the destination for work in flight that cannot be
// unnamed (folders): prefix followed by six random letters.
std::string hiddenName(const char* prefix);

}  // namespace yrlfile
