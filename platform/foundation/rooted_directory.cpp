#include "platform/foundation/rooted_directory.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include "platform/foundation/physical_path.h"

namespace foundation {

namespace {

constexpr int kMaxLinks = 40;
// openat2 answers EAGAIN when a rename raced a ".." it could not vouch for.
constexpr int kAgainRetries = 64;

std::atomic<bool> openat2Enabled{true};
std::atomic<bool> openat2Missing{false};

// Without leading and trailing slashes; "" for the root.
std::string_view trimmed(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  return relative;
}

// Components so that the first is taken next (the back of the vector).
void pushComponents(std::vector<std::string>& pending, std::string_view text) {
  size_t end = text.size();
  for (;;) {
    size_t slash = end == 0 ? std::string_view::npos : text.rfind('/', end - 1);
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > start) pending.emplace_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

int retryingOpenat(int dirfd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[nodiscard]] Errno<std::string> readLinkAt(int fd) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = readlinkat(fd, "", target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void RootedDirectory::setOpenat2EnabledForTesting(bool enabled) { openat2Enabled = enabled; }

Errno<RootedDirectory> RootedDirectory::open(const std::string& rootPath) {
  if (rootPath.empty() || rootPath.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  int fd = retryingOpenat(AT_FDCWD, rootPath.c_str(), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return std::unexpected(errno);
  return RootedDirectory(std::make_shared<const State>(UniqueFd(fd), ContainedPath(rootPath)));
}

const ContainedPath& RootedDirectory::resolved() const {
  std::call_once(state_->resolvedOnce,
                 [&] { state_->resolvedPath.emplace(PhysicalPath::resolve(state_->path.root()).path()); });
  return *state_->resolvedPath;
}

const std::string& RootedDirectory::resolvedPath() const { return resolved().root(); }

std::optional<std::string> RootedDirectory::relativePathOf(std::string_view absolute) const {
  auto rest = state_->path.below(absolute);
  if (!rest) return std::nullopt;
  return std::string(trimmed(*rest));
}

Errno<UniqueFd> RootedDirectory::openBeneath(std::string_view relative, int flags, mode_t mode) const {
  std::string text(trimmed(relative));
  if (text.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  if (text.empty()) text = ".";
  if (openat2Enabled && !openat2Missing) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < kAgainRetries; ++attempt) {
      long opened = syscall(SYS_openat2, fd(), text.c_str(), &how, sizeof how);
      if (opened >= 0) return UniqueFd(static_cast<int>(opened));
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      if (err == ENOSYS) {
        openat2Missing = true;
        break;
      }
      // An escape, or an absolute link that may still point beneath the
      // root: the walker decides, as safely, with the root's resolved path.
      if (err == EXDEV) return walk(text, flags, mode);
      return std::unexpected(err);
    }
    if (!openat2Missing) return std::unexpected(EAGAIN);
  }
  return walk(text, flags, mode);
}

// One component at a time from descriptors already held: each name is
// opened without following it, links are read and their components queued,
// ".." returns to the folder held before. Nothing is ever looked up by a path
// that could lead out, so a swapped link can only fail the walk.
Errno<UniqueFd> RootedDirectory::walk(std::string_view relative, int flags, mode_t mode) const {
  std::vector<UniqueFd> held;  // folders below the root, deepest last
  auto current = [&] { return held.empty() ? fd() : held.back().get(); };
  std::vector<std::string> pending;
  pushComponents(pending, relative);
  int links = 0;
  while (!pending.empty()) {
    std::string comp = std::move(pending.back());
    pending.pop_back();
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (held.empty()) {
        // Above "/" is "/" itself; above any other root is outside it.
        if (resolvedPath() == "/") continue;
        return std::unexpected(EXDEV);
      }
      held.pop_back();
      continue;
    }
    bool last = pending.empty();
    if (last && (flags & O_CREAT) && (flags & O_EXCL)) {
      int fd = retryingOpenat(current(), comp.c_str(), flags | O_NOFOLLOW, mode);
      if (fd < 0) return std::unexpected(errno);
      return UniqueFd(fd);
    }
    int probe = retryingOpenat(current(), comp.c_str(), O_PATH | O_NOFOLLOW, 0);
    if (probe < 0) {
      int err = errno;
      if (last && err == ENOENT && (flags & O_CREAT)) {
        // O_NOFOLLOW: a link planted since the probe fails the open.
        int fd = retryingOpenat(current(), comp.c_str(), flags | O_NOFOLLOW, mode);
        if (fd < 0) return std::unexpected(errno);
        return UniqueFd(fd);
      }
      return std::unexpected(err);
    }
    UniqueFd item(probe);
    struct stat st;
    if (fstat(item.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode) && !(last && (flags & O_NOFOLLOW))) {
      if (++links > kMaxLinks) return std::unexpected(ELOOP);
      auto target = readLinkAt(item.get());
      if (!target) return std::unexpected(target.error());
      if (target->empty()) return std::unexpected(ENOENT);
      if (target->front() == '/') {
        // Absolute: only a target beneath the root's resolved path is inside.
        auto rest = resolved().below(*target);
        if (!rest) return std::unexpected(EXDEV);
        held.clear();
        pushComponents(pending, *rest);
      } else {
        pushComponents(pending, *target);
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
      held.push_back(std::move(item));
      continue;
    }
    if (S_ISLNK(st.st_mode) && !(flags & O_PATH)) return std::unexpected(ELOOP);
    if ((flags & O_DIRECTORY) && !S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
    if ((flags & O_PATH) && !(flags & ~(O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC))) return item;
    // Reopened by name, not following: a link swapped in since fails closed.
    int fd = retryingOpenat(current(), comp.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW, 0);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }
  int fd = retryingOpenat(current(), ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), 0);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

Errno<RootedDirectory::Leaf> RootedDirectory::openParent(std::string_view relative) const {
  std::string_view text = trimmed(relative);
  size_t slash = text.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
  std::string name(slash == std::string_view::npos ? text : text.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  auto fd = openBeneath(folder, O_PATH | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return Leaf{std::move(*fd), std::move(name)};
}

Errno<RootedDirectory::Leaf> RootedDirectory::openParentCreating(std::string_view relative) const {
  std::string_view text = trimmed(relative);
  size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) {
    if (auto made = createDirectories(text.substr(0, slash)); !made) return std::unexpected(made.error());
  }
  return openParent(text);
}

Errno<void> RootedDirectory::createDirectories(std::string_view relative) const {
  std::string_view text = trimmed(relative);
  // Each prefix is opened beneath the root; a missing one is made by name in
  // the folder opened just before it.
  UniqueFd folder;
  for (size_t end = 0; end <= text.size();) {
    size_t slash = text.find('/', end);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view comp = text.substr(end, slash - end);
    std::string_view prefix = text.substr(0, slash);
    end = slash + 1;
    if (comp.empty()) continue;
    auto opened = openBeneath(prefix, O_PATH | O_DIRECTORY);
    if (!opened && opened.error() == ENOENT && comp != "." && comp != "..") {
      int parent = folder.valid() ? folder.get() : fd();
      if (::mkdirat(parent, std::string(comp).c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      opened = openBeneath(prefix, O_PATH | O_DIRECTORY);
    }
    if (!opened) return std::unexpected(opened.error());
    folder = std::move(*opened);
  }
  return {};
}

Errno<UniqueFd> openUnnamedFile(int folderFd, mode_t mode) {
  int fd = retryingOpenat(folderFd, ".", O_TMPFILE | O_RDWR, mode);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

namespace {

int linkUnnamed(int fileFd, int folderFd, const char* name) {
  if (::linkat(fileFd, "", folderFd, name, AT_EMPTY_PATH) == 0) return 0;
  int err = errno;
  // AT_EMPTY_PATH needs a capability; the descriptor's /proc entry does not.
  if (err != EPERM && err != ENOENT && err != EINVAL) return err;
  std::string self = "/proc/self/fd/" + std::to_string(fileFd);
  if (::linkat(AT_FDCWD, self.c_str(), folderFd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

Errno<void> linkIntoPlace(int fileFd, int folderFd, const std::string& name, bool replace) {
  if (name.empty() || name.find('/') != std::string::npos) return std::unexpected(EINVAL);
  int err = linkUnnamed(fileFd, folderFd, name.c_str());
  if (err == 0) return {};
  if (err != EEXIST || !replace) return std::unexpected(err);
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(EISDIR);
  // Linked under a hidden name and renamed over the item: the name exists
  // only between these two calls.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = ".write-XXXXXX";
    for (size_t i = temp.size() - 6; i < temp.size(); ++i) temp[i] = kLetters[random() % (sizeof kLetters - 1)];
    err = linkUnnamed(fileFd, folderFd, temp.c_str());
    if (err == EEXIST) continue;
    if (err != 0) return std::unexpected(err);
    if (::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0) return {};
    err = errno;
    ::unlinkat(folderFd, temp.c_str(), 0);
    return std::unexpected(err);
  }
  return std::unexpected(EEXIST);
}

}  // namespace foundation
