// A folder opened once as a descriptor, and every path beneath it opened
// relative to that descriptor, so that a link swapped while a call runs can
// never lead outside. Links that stay beneath the root are followed as the
// kernel follows them; anything that would climb out (a "..", a link, an
// absolute link to elsewhere) fails with EXDEV. Failures are errno values, so
// callers word their own messages. A value; copies share the descriptor.
//
//   auto root = RootedDirectory::open("/data/Documents");
//   auto leaf = root->openParentCreating("notes/a.txt");      // folder fd + "a.txt"
//   auto body = openUnnamedFile(leaf->folder.get(), 0644);    // invisible until linked
//   ... write *body ...
//   linkIntoPlace(body->get(), leaf->folder.get(), leaf->name, /*replace=*/true);
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/path_containment.h"

namespace foundation {

// An owned file descriptor, closed on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

template <class T>
using Errno = std::expected<T, int>;

class RootedDirectory {
 public:
  // Opens the root folder itself; links in `rootPath` are followed (the root
  // is the app's own choice, not the page's).
  [[nodiscard]] static Errno<RootedDirectory> open(const std::string& rootPath);

  // The root as given, without a trailing slash ("/" stays "/").
  const std::string& path() const { return state_->path.root(); }
  // The root with its links resolved: absolute links whose target lies
  // beneath it are taken as pointing inside. Resolved on first use: most
  // opens never meet such a link and so never need it.
  const std::string& resolvedPath() const;
  int fd() const { return state_->fd.get(); }

  // `absolute` relative to the root when it lies beneath the root's text
  // (`path()`), else absent. The root itself gives "".
  std::optional<std::string> relativePathOf(std::string_view absolute) const;

  // Opens `relative` beneath the root with open(2) `flags` (O_CLOEXEC is
  // added). Components are separated by "/"; leading and trailing slashes are
  // ignored ("" names the root, "file/" the file "file"); "." and ".." and
  // links apply as the kernel applies them, but never above the root.
  [[nodiscard]] Errno<UniqueFd> openBeneath(std::string_view relative, int flags, mode_t mode = 0) const;

  // The folder holding the last component of `relative`, opened beneath the
  // root (O_PATH), and that component: the handle for acting on an item by
  // name with the *at calls, where a final link is the link itself. EINVAL
  // when the path names the root or ends in "." or "..".
  struct Leaf {
    UniqueFd folder;
    std::string name;
  };
  [[nodiscard]] Errno<Leaf> openParent(std::string_view relative) const;
  // The same, first making the missing folders above the leaf (mode 0777
  // before the umask). Folders made before a failure stay.
  [[nodiscard]] Errno<Leaf> openParentCreating(std::string_view relative) const;
  // Makes `relative` and its missing parents; an existing folder (or a link
  // to one beneath the root) is fine.
  [[nodiscard]] Errno<void> createDirectories(std::string_view relative) const;

  // Turns the openat2 path off so the fallback resolver (used where the
  // kernel has no openat2) can be tested on any kernel.
  static void setOpenat2EnabledForTesting(bool enabled);

 private:
  struct State {
    State(UniqueFd f, ContainedPath p) : fd(std::move(f)), path(std::move(p)) {}
    UniqueFd fd;
    ContainedPath path;
    mutable std::once_flag resolvedOnce;
    mutable std::optional<ContainedPath> resolvedPath;
  };
  explicit RootedDirectory(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  const ContainedPath& resolved() const;
  [[nodiscard]] Errno<UniqueFd> walk(std::string_view relative, int flags, mode_t mode) const;

  std::shared_ptr<const State> state_;
};

// An unnamed regular file in `folderFd` (O_TMPFILE, opened for reading and
// writing): work in flight that no listing shows and that a killed process
// leaves nowhere (the kernel frees it with the last descriptor). Fails (EOPNOTSUPP and the like) where the file system has no
// unnamed files; no named stand-in is made.
[[nodiscard]] Errno<UniqueFd> openUnnamedFile(int folderFd, mode_t mode);
// Gives the unnamed file `fileFd` the name `name` in `folderFd`. Without
// `replace` an existing item makes it fail with EEXIST; with it an existing
// file is replaced in one rename (readers see the old or the new file), while
// an existing folder makes it fail.
[[nodiscard]] Errno<void> linkIntoPlace(int fileFd, int folderFd, const std::string& name, bool replace);

}  // namespace foundation
