/*
 * Turns a location into a descriptor of a regular file open for reading. For a rooted search path,
 * the URL's path is cut to the part below the root and opened through RootedDirectory; a raw one
 * goes straight to open(). Both then meet the same type checks, and failures come back as errno
 * values.
 */
#include "plugins/filesystem/rooted_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::expected<OwnedFd, int> openBeneath(const std::string& root, const std::string& relative, int flags) {
  // As C text a path ends at its first NUL, so "a\0b" would open "a".
  if (root.find('\0') != std::string::npos || relative.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  auto rooted = foundation::RootedDirectory::open(root);
  if (!rooted) return std::unexpected(rooted.error());
  return rooted->openBeneath(relative, flags);
}

std::optional<std::string> rootFolderOf(const YRLFILEManager& service, const YRLFILESearchPath& searchPath) {
  if (searchPath.isRaw()) return std::nullopt;
  auto root = service.directoryURL(*searchPath.type());
  if (!root) return std::nullopt;
  return root->path();
}

std::optional<std::string> pathBelow(const std::string& path, const std::string& root) {
  auto rest = foundation::ContainedPath(root).below(path);
  if (!rest) return std::nullopt;
  return std::string(*rest);
}

std::expected<OwnedFd, int> openLocationForReading(const YRLFILEManager& service, const YRLFILESearchPath& searchPath,
                                                   const foundation::URL& url, int extraFlags) {
  std::string path = url.path();
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  // Opened without blocking, so a FIFO with no writer cannot hold the call
  // queue; what is not a regular file is refused before anything is read.
  int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | extraFlags;
  std::expected<OwnedFd, int> fd;
  if (auto root = rootFolderOf(service, searchPath)) {
    auto relative = pathBelow(path, *root);
    // A path not below its root gets the same errno as one that would leave it.
    if (!relative) return std::unexpected(EXDEV);
    fd = openBeneath(*root, *relative, flags);
  } else {
    OwnedFd raw(::open(path.c_str(), flags | O_CLOEXEC));
    if (!raw.valid()) return std::unexpected(errno);
    fd = std::move(raw);
  }
  if (!fd) return fd;
  struct stat info;
  // Checks the open descriptor, not the path, so the file judged is the file read even if the name
  // is replaced meanwhile.
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  // O_NONBLOCK was needed only for the open; it is cleared again unless the caller asked for it.
  if ((extraFlags & O_NONBLOCK) == 0) {
    int now = ::fcntl(fd->get(), F_GETFL);
    if (now >= 0) ::fcntl(fd->get(), F_SETFL, now & ~O_NONBLOCK);
  }
  return fd;
}
