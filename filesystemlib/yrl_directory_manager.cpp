// The directory half of YRLFILEManager. Every item is reached beneath its
// root's descriptor (see placeOf) and acted on with the *at calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesystemlib/yrl_file_manager.h"
#include "filesystemlib/yrl_file_tree.h"
#include "filesystemlib/yrl_scoped_access.h"
#include "platform/foundation/posix_path.h"

using foundation::URL;

namespace {

std::unexpected<YRLFILEFailure> posixFailure(const char* op, const std::string& path, int err) {
  return std::unexpected(YRLFILEFailure(foundation::posixError(op, foundation::printablePath(path), err)));
}

// The answer wherever a lookup beneath the root reports EXDEV, so callers test for that code
// before building an ordinary POSIX failure.
std::unexpected<YRLFILEFailure> escapes(const YRLFILEManager::Place& place) {
  return std::unexpected(YRLFILEFailure(YRLFILEFileManagerError::pathEscapesDirectory(place.path, place.root.path())));
}

// Entries of an open folder, hidden ones included, without "." and "..".
[[nodiscard]] YRLFILEResult<void> visitEntries(int folderFd, const std::string& path,
                                               const std::function<bool(const foundation::DirectoryEntry&)>& visit) {
  // Opening "." anew gives the stream its own read position, and closedir() then closes this
  // descriptor while the caller's `folderFd` stays open.
  int dup = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return posixFailure("Couldn't list", path, errno);
  DIR* dir = fdopendir(dup);
  if (!dir) {
    // Saved first, because close() may overwrite errno.
    int err = errno;
    ::close(dup);
    return posixFailure("Couldn't list", path, err);
  }
  int fd = dirfd(dir);
  // readdir() returns null both at the end and on an error, and only errno tells them apart. It is
  // therefore cleared before each call, also after `visit`, which may have set it.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    bool isDir = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown, so the entry is examined itself. A link to a
    // folder does not count as a folder, nor does an entry whose fstatat() fails.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    // The name points into the stream's buffer and `fd` belongs to the stream, so a visitor must
    // copy the name to keep it. Returning false ends the listing early, which still counts as
    // success.
    if (!visit(foundation::DirectoryEntry{name, isDir, fd})) {
      closedir(dir);
      return {};
    }
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  if (err) return posixFailure("Couldn't list", path, err);
  return {};
}

}  // namespace

// Tells the failures apart before making anything: a path that leaves the root, a missing parent
// and an existing item each get their own error. Only then is a single folder made in the opened
// parent, or the whole chain from the root.
YRLFILEResult<void> YRLFILEManager::createDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  const char* op = "Couldn't create directory";
  auto leaf = place->root.openParent(place->relative);
  if (!leaf) {
    int err = leaf.error();
    if (err == EXDEV) return escapes(*place);
    if (err == ENOENT && !includeIntermediateDirectories)
      return std::unexpected(YRLFILEFileManagerError::missingParentFolder());
    // The root itself, or a path ending in "..": it exists.
    if (err == EINVAL) return std::unexpected(YRLFILEDirectoryManagerError::alreadyExists());
    // With intermediate folders wanted, a missing parent is no failure, and `leaf` holds no value
    // from here on. It is used below only when they are not wanted, and that case has already
    // returned.
    if (err != ENOENT) return posixFailure(op, place->path, err);
  }
  // O_PATH finds the item without needing permission to read it. Errors other than EXDEV fall
  // through, and the creation step reports its own.
  if (auto found = place->root.openBeneath(place->relative, O_PATH); found)
    return std::unexpected(YRLFILEDirectoryManagerError::alreadyExists());
  else if (found.error() == EXDEV)
    return escapes(*place);
  if (!includeIntermediateDirectories) {
    if (::mkdirat(leaf->folder.get(), leaf->name.c_str(), 0777) != 0) return posixFailure(op, place->path, errno);
    return {};
  }
  if (auto made = place->root.createDirectories(place->relative); !made) {
    if (made.error() == EXDEV) return escapes(*place);
    return posixFailure(op, place->path, made.error());
  }
  return {};
}

// Removes the whole tree when `includeIntermediateDirectories` is set, otherwise only an empty
// folder or a link to one. The existence and root checks come before either, so nothing is deleted
// when they fail.
YRLFILEResult<void> YRLFILEManager::removeDirectory(const URL& atURL, bool includeIntermediateDirectories) const {
  YRLFILEScopedAccess access(atURL);
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  if (auto found = probe(*place, atURL); !found) return std::unexpected(found.error());
  if (auto kept = refuseRootRemoval(atURL, "Couldn't remove"); !kept) return kept;
  auto leaf = place->root.openParent(place->relative);
  if (!leaf) return posixFailure("Couldn't remove", place->path, leaf.error());
  int folder = leaf->folder.get();
  // Checks the opened parent and name, in addition to the URL check above, before anything is
  // deleted.
  if (isARootFolder(folder, leaf->name)) return posixFailure("Couldn't remove", place->path, EPERM);
  if (includeIntermediateDirectories) {
    // removeTreeAt() returns zero on success, otherwise the error number to report.
    if (int err = yrlfile::removeTreeAt(folder, leaf->name)) return posixFailure("Couldn't remove", place->path, err);
    return {};
  }
  YRLFILEScopedAccess listingAccess(atURL);
  struct stat st;
  // Without following links, so that a link is seen as such and takes its own branch below.
  if (fstatat(folder, leaf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return posixFailure("Couldn't remove", place->path, errno);
  if (S_ISLNK(st.st_mode)) {
    // A link to an empty folder goes as a link; its folder stays.
    auto target = place->root.openBeneath(place->relative, O_RDONLY | O_DIRECTORY);
    if (!target)
      return target.error() == EXDEV ? escapes(*place) : posixFailure("Couldn't list", place->path, target.error());
    bool empty = true;
    // The first entry settles the question, so the visitor stops there.
    auto listed = visitEntries(target->get(), place->path, [&](const foundation::DirectoryEntry&) {
      empty = false;
      return false;
    });
    if (!listed) return listed;
    if (!empty) return std::unexpected(YRLFILEDirectoryManagerError::notEmpty());
    // No AT_REMOVEDIR here: the name is a link, which rmdir semantics would refuse with ENOTDIR.
    if (::unlinkat(folder, leaf->name.c_str(), 0) != 0) return posixFailure("Couldn't remove", place->path, errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return posixFailure("Couldn't list", place->path, ENOTDIR);
  // rmdir(2) itself refuses a folder that is not empty, even one that
  // filled up a moment ago.
  if (::unlinkat(folder, leaf->name.c_str(), AT_REMOVEDIR) != 0) {
    // POSIX allows either code for a folder that still has entries.
    if (errno == ENOTEMPTY || errno == EEXIST) return std::unexpected(YRLFILEDirectoryManagerError::notEmpty());
    return posixFailure("Couldn't remove", place->path, errno);
  }
  return {};
}

// Collects what enumerateDirectory() visits, in the order the system returns it, unsorted. On
// failure the entries gathered so far are dropped and only the error is returned.
YRLFILEResult<std::vector<URL>> YRLFILEManager::listDirectory(const URL& atURL) const {
  std::string path = atURL.path();
  // The root path becomes empty so that joining adds one slash: "/" and "etc" give "/etc", not
  // "//etc".
  std::string base = path == "/" ? "" : path;
  std::vector<URL> entries;
  auto listed = enumerateDirectory(atURL, [&](const foundation::DirectoryEntry& entry) {
    entries.push_back(URL::fileURLWithPath(base + "/" + std::string(entry.name), entry.isDirectory));
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return entries;
}

// The folder's descriptor stays open in `folder` until the last visit is over. A visitor that
// stops early yields success, so callers who need to know must record it themselves.
YRLFILEResult<void> YRLFILEManager::enumerateDirectory(
    const URL& atURL, const std::function<bool(const foundation::DirectoryEntry&)>& visit) const {
  YRLFILEScopedAccess access(atURL);
  auto place = placeOf(atURL);
  if (!place) return std::unexpected(place.error());
  if (auto found = probe(*place, atURL); !found) return std::unexpected(found.error());
  auto folder = place->root.openBeneath(place->relative, O_RDONLY | O_DIRECTORY);
  if (!folder)
    return folder.error() == EXDEV ? escapes(*place) : posixFailure("Couldn't list", place->path, folder.error());
  return visitEntries(folder->get(), place->path, visit);
}
