#include "plugins/filesystem/rooted_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::expected<OwnedFd, int> openBeneath(const std::string& root, const std::string& relative, int flags) {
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
  if (path == root) return std::string();
  if (root == "/") return path.substr(1);
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return std::nullopt;
}

std::expected<OwnedFd, int> openLocationForReading(const YRLFILEManager& service, const YRLFILESearchPath& searchPath,
                                                   const foundation::URL& url, int extraFlags) {
  std::string path = url.path();
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  int flags = O_RDONLY | O_NOCTTY | extraFlags;
  if (auto root = rootFolderOf(service, searchPath)) {
    auto relative = pathBelow(path, *root);
    if (!relative) return std::unexpected(EXDEV);
    return openBeneath(*root, *relative, flags);
  }
  OwnedFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  return fd;
}
