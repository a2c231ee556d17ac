/*
 * Keeps one O_PATH descriptor per watched folder in a process-wide table keyed by device and
 * inode, and opens and lists folders relative to descriptors. The table has only weak pointers, so
 * the callers' shared pointers decide how long a folder stays open, and the last one to go takes
 * the entry out. Lookup, limit check, insert and erase run under the table's mutex.
 */
#include "plugins/filesystem/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Folders held open by all watches together, at most (and half the
// process's descriptors at most).
constexpr size_t kMaxHeldFolders = 8192;

// Half the process's descriptors at most, so a vast tree cannot starve the
// other methods of theirs.
size_t heldLimit() {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxHeldFolders;
  // A soft limit of 1024 gives 512; from 16384 up, the fixed 8192 wins.
  return std::min<size_t>(kMaxHeldFolders, files.rlim_cur / 2);
}

}  // namespace

HeldFolder::Held& HeldFolder::held() {
  static Held* held = new Held();
  return *held;
}

// `path_` is built from `fd_`, so `fd_` must stay declared before it.
HeldFolder::HeldFolder(OwnedFd fd, Key key)
    : fd_(std::move(fd)), key_(key), path_("/proc/self/fd/" + std::to_string(fd_.get())) {}

std::shared_ptr<HeldFolder> HeldFolder::hold(OwnedFd fd, const char** why) {
  struct stat info;
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  Key key{info.st_dev, info.st_ino};
  auto& all = held();
  dispatch::MutexLock lock(all.mutex);
  // When a live holder exists, the new `fd` is simply closed on return. An expired entry falls
  // through and is overwritten below.
  if (auto it = all.folders.find(key); it != all.folders.end())
    if (auto existing = it->second.lock()) return existing;
  if (all.folders.size() >= heldLimit()) {
    *why = "the host holds as many folders open for watches as it may (half its open-file limit, at most 8192)";
    return nullptr;
  }
  auto folder = std::shared_ptr<HeldFolder>(new HeldFolder(std::move(fd), key));
  all.folders[key] = folder;
  return folder;
}

HeldFolder::~HeldFolder() {
  auto& all = held();
  dispatch::MutexLock lock(all.mutex);
  // Between the last release and this lock, `hold` may have put a new holder under the same key;
  // only an expired entry may be erased.
  if (auto it = all.folders.find(key_); it != all.folders.end() && it->second.expired()) all.folders.erase(it);
}

OwnedFd openChildFolder(int parentFd, const std::string& name) {
  // O_PATH with O_NOFOLLOW alone would open a link itself; O_DIRECTORY makes that fail.
  return OwnedFd(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::vector<std::pair<std::string, bool>>> listFolder(int fd) {
  std::vector<std::pair<std::string, bool>> entries;
  // An O_PATH descriptor cannot be read, so "." is opened anew through it.
  int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::nullopt;
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    ::close(readable);
    return std::nullopt;
  }
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    bool isFolder = ::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    entries.emplace_back(std::move(name), isFolder);
  }
  ::closedir(dir);
  return entries;
}
