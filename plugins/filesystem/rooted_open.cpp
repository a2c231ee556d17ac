#include "plugins/filesystem/rooted_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OwnedFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::expected<OwnedFd, int> openBeneath(const std::string& root, const std::string& relative, int flags) {
  if (root.find('\0') != std::string::npos || relative.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  OwnedFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return std::unexpected(errno);
  // The root itself for an empty path, as the file methods take "" and "/".
  size_t start = relative.find_first_not_of('/');
  std::string rest = start == std::string::npos ? std::string(".") : relative.substr(start);
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, rootFd.get(), rest.c_str(), &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) return std::unexpected(errno);
  return OwnedFd(static_cast<int>(fd));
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
  if (!fd) return std::unexpected(errno);
  return fd;
}
