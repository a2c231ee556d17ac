/*
 * Recognises temporary items by a fixed prefix and six ASCII letters or digits, and deletes those
 * it finds in a folder tree. kindOf alone decides what matches: the name predicates ask only
 * whether it did, while sweep also uses the kind to choose what may go. removeLeftoverWork opens
 * the root and notes its device, then sweep walks down through descriptors and calls removeItem on
 * each match. The counts gather in one LeftoverSweep passed by reference.
 */
#include "platform/foundation/work_in_progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace foundation {

namespace {

constexpr size_t kRandomLetters = 6;

bool isRandomPart(std::string_view text) {
  if (text.size() != kRandomLetters) return false;
  for (char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// fileBody is removed only when it is a regular file, anyItem whatever its type.
enum class Kind { none, fileBody, anyItem };

Kind kindOf(std::string_view name) {
  if (name.starts_with(".write-") && isRandomPart(name.substr(7))) return Kind::fileBody;
  if (name.starts_with(".copy-") && isRandomPart(name.substr(6))) return Kind::anyItem;
  // The prefix takes 10 characters and the suffix 4, so only a length of 20 leaves exactly six
  // between them for isRandomPart.
  if (name.starts_with(".download-") && name.ends_with(".tmp") && name.size() == 10 + kRandomLetters + 4 &&
      isRandomPart(name.substr(10, kRandomLetters)))
    return Kind::fileBody;
  return Kind::none;
}

// The names in the folder `fd` (read through a descriptor of its own).
std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  // Opening "." anew gives a separate read position, and closedir then closes this descriptor
  // while the caller's `fd` stays open.
  int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return names;
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    ::close(readable);
    return names;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes `name` in `parentFd` and, for a real folder, all it holds.
bool removeItem(int parentFd, const std::string& name, dev_t device, int depth) {
  struct stat info;
  // An item already gone counts as removed here and at both unlinkat calls, since its absence is
  // all that is wanted.
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT;
  if (info.st_dev != device || depth > 256) return false;
  // O_NOFOLLOW makes this fail if a link has taken the folder's place since the fstatat.
  int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = true;
  // The recursive call stands left of `&&` so that the remaining children are still removed after
  // one has failed.
  for (const auto& child : namesIn(fd)) whole = removeItem(fd, child, device, depth + 1) && whole;
  ::close(fd);
  return whole && (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

void sweep(int fd, dev_t device, int depth, LeftoverSweep& result) {
  int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return;
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    ::close(readable);
    return;
  }
  // Names first, the folder closed before descending: the walk holds one
  // descriptor per level, not two. Only candidates and folders are looked at.
  std::vector<std::pair<std::string, bool>> candidates;  // name, is a leftover by name
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool ours = kindOf(name) != Kind::none;
    // Some file systems report DT_UNKNOWN for everything, so such entries are kept and the fstatat
    // below settles their type.
    if (ours || entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) candidates.emplace_back(name, ours);
  }
  ::closedir(dir);
  for (const auto& [name, ours] : candidates) {
    struct stat info;
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only what this user made: another owner's item is no work of ours.
    Kind kind = ours && info.st_uid == ::geteuid() ? kindOf(name) : Kind::none;
    // A match is removed whole and not walked, so it counts once. A folder named like a file body
    // falls through and is searched as an ordinary folder.
    if (kind == Kind::anyItem || (kind == Kind::fileBody && S_ISREG(info.st_mode))) {
      (removeItem(fd, name, device, 0) ? result.removed : result.failed)++;
      continue;
    }
    if (!S_ISDIR(info.st_mode) || info.st_dev != device || depth >= 256) continue;
    int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    sweep(child, device, depth + 1, result);
    ::close(child);
  }
}

}  // namespace

bool isWorkInProgressName(std::string_view name) { return kindOf(name) != Kind::none; }

bool pathHasWorkInProgress(std::string_view path) {
  size_t start = 0;
  // `<=` admits an empty last component: "/x/" yields "", "x" and "", and the next start, 4,
  // exceeds the size of 3 and ends the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (isWorkInProgressName(path.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

bool isUnnamedBodyName(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return false;
  for (char c : name.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

LeftoverSweep removeLeftoverWork(const std::string& folder) {
  LeftoverSweep result;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat info;
  // The root's device bounds the whole walk, and the root's own name is not tested. A folder that
  // cannot be opened gives zero counts, just as one without leftovers does.
  if (::fstat(fd, &info) == 0) sweep(fd, info.st_dev, 0, result);
  ::close(fd);
  return result;
}

}  // namespace foundation
