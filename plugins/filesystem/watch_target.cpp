/*
 * Turns a path into open descriptors that a watch can be set up on. A folder is opened itself,
 * along with its parent when that can be had; for any other item the parent is opened and the
 * item's name kept. With a root, the opens go through a RootedDirectory, except for the root's own
 * parent. Failures come back as errno values.
 */
#include "plugins/filesystem/watch_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// The folder text above the last name of `path`, and that name (empty for "/").
std::pair<std::string, std::string> splitLast(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With trailing slashes gone, "/a/b/" gives "/a" and "b", a bare "b" gives "." and "b", and "/"
  // gives "/" and an empty name.
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The holder of a folder named by `path` as it stands: the app's own root
// folder, or a raw location.
void holdAsItStands(WatchTarget& target, const std::string& path) {
  auto [parent, name] = splitLast(path);
  // The file system's root has no folder above it, so `holder` stays unset.
  if (name.empty()) return;
  target.holder = OwnedFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  target.ownName = name;
}

}  // namespace

std::expected<WatchTarget, int> openWatchTarget(const std::optional<std::string>& root, const std::string& path) {
  // The C calls would stop at the NUL and open a shorter path than the one given.
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  bool endsInSlash = path.size() > 1 && path.back() == '/';
  auto asFolder = [&](OwnedFd item) -> std::expected<bool, int> {
    struct stat info;
    if (::fstat(item.get(), &info) != 0) return std::unexpected(errno);
    if (!S_ISDIR(info.st_mode) && endsInSlash) return std::unexpected(ENOTDIR);
    return S_ISDIR(info.st_mode);
  };
  if (root) {
    auto relative = pathBelow(path, *root);
    if (!relative) return std::unexpected(EXDEV);
    auto rooted = foundation::RootedDirectory::open(*root);
    if (!rooted) return std::unexpected(rooted.error());
    // Links beneath the root are followed, as the kernel follows them.
    auto item = rooted->openBeneath(*relative, O_PATH);
    if (!item) return std::unexpected(item.error());
    auto isFolder = asFolder(std::move(*item));
    if (!isFolder) return std::unexpected(isFolder.error());
    if (*isFolder) {
      // `item` was handed over to asFolder, so the folder is opened anew; O_DIRECTORY makes this
      // fail if a file has taken its place meanwhile.
      auto folder = rooted->openBeneath(*relative, O_PATH | O_DIRECTORY);
      if (!folder) return std::unexpected(folder.error());
      WatchTarget target{std::move(*folder), "", {}, ""};
      // Empty or only slashes means the root itself, whose parent lies outside what can be opened
      // beneath it.
      if (relative->find_first_not_of('/') == std::string::npos) {
        holdAsItStands(target, *root);
      } else if (auto leaf = rooted->openParent(*relative)) {
        target.holder = std::move(leaf->folder);
        target.ownName = leaf->name;
      }
      // A parent that could not be opened is no failure: the target goes back without a holder.
      return target;
    }
    auto leaf = rooted->openParent(*relative);
    if (!leaf) return std::unexpected(leaf.error());
    return WatchTarget{std::move(leaf->folder), leaf->name, {}, ""};
  }
  // A raw location, as the file methods take raw paths.
  OwnedFd item(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!item.valid()) return std::unexpected(errno);
  struct stat info;
  if (::fstat(item.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) {
    WatchTarget target{std::move(item), "", {}, ""};
    holdAsItStands(target, path);
    return target;
  }
  if (endsInSlash) return std::unexpected(ENOTDIR);
  auto [parent, name] = splitLast(path);
  OwnedFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(errno);
  return WatchTarget{std::move(folder), name, {}, ""};
}
