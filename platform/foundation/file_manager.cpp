/*
 * Carries out file operations on paths that are first stripped of trailing slashes and checked for
 * usability, and reports failures with the paths involved. Copying, and moving between file
 * systems, share one recursive tree copy that returns an errno and leaves removal of a partial
 * result to its caller. Directory listing has a single implementation: the form that returns URLs
 * collects what the callback form visits. Attribute reading likewise works relative to an open
 * folder, and the path form calls it with the current directory.
 */
#include "platform/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/date.h"
#include "platform/foundation/posix_path.h"

namespace foundation {

namespace {

// POSIX calls get the path without a trailing slash, so a link named with one
// is acted on as the link itself.
std::string itemPath(const std::string& path) {
  // The size test in the loop keeps the root: "/a//" becomes "/a", while "//" becomes "/".
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::unexpected<Error> fail(const std::string& op, const std::string& path, int err) {
  return std::unexpected(posixError(op, printablePath(path), err));
}

std::unexpected<Error> failPair(const std::string& op, const std::string& a, const std::string& b, int err) {
  // posixError puts quotes around the whole string, so the inner quotes close the first path and
  // open the second: 'a' to 'b'.
  return std::unexpected(posixError(op, printablePath(a) + "' to '" + printablePath(b), err));
}

Date dateOf(const struct timespec& ts) {
  return Date{static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9};
}

// On false, errno still holds the reason, and the caller must read it before making another call.
bool copyBytes(int in, int out) {
  // copy_file_range shares extents where the file system can; plain
  // read/write covers the rest.
  for (;;) {
    // Null offsets make the call advance both descriptors' own positions, so the read/write loop
    // can carry on after whatever was already copied.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These codes say that this pair of files can't be copied this way, not that the data failed,
    // so they lead to the fallback.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Identifies the first directory a copy creates, by device and inode, and is handed down the
// recursion. Use a new one for each copy.
struct CopyContext {
  dev_t topDevice = 0;
  ino_t topInode = 0;
  bool haveTop = false;
};

// Returns 0 or an errno. Directory entries are listed before the destination
// is made, and the new top directory is skipped, so copying a folder into
// itself terminates.
int copyTree(const std::string& src, const std::string& dst, CopyContext& ctx) {
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // readlink cuts a long target silently and adds no terminator, so a completely full buffer is
    // treated as cut and doubled. The spare byte lets a 5-byte target come back as 5 of 6 and end
    // the loop at once. A reported size of zero starts from 256.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n;
    while ((n = readlink(src.c_str(), target.data(), target.size())) == static_cast<ssize_t>(target.size()))
      target.resize(target.size() * 2);
    if (n < 0) return errno;
    target.resize(static_cast<size_t>(n));
    return symlink(target.c_str(), dst.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(src.c_str());
    if (!dir) return errno;
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it has
    // to start at zero.
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    int listErr = errno;
    closedir(dir);
    if (listErr) return listErr;
    // The owner gets full access while the entries are made: a 0555 folder could otherwise not be
    // filled. The chmod after the loop sets the source's real mode.
    if (mkdir(dst.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return errno;
    if (!ctx.haveTop) {
      struct stat made;
      if (stat(dst.c_str(), &made) == 0) ctx.topDevice = made.st_dev, ctx.topInode = made.st_ino, ctx.haveTop = true;
    }
    for (const auto& name : names) {
      std::string child = src + "/" + name;
      struct stat cst;
      if (ctx.haveTop && lstat(child.c_str(), &cst) == 0 && cst.st_dev == ctx.topDevice && cst.st_ino == ctx.topInode)
        continue;
      if (int err = copyTree(child, dst + "/" + name, ctx)) return err;
    }
    chmod(dst.c_str(), st.st_mode & 07777);
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    // O_EXCL makes a file that has appeared at the destination fail with EEXIST instead of being
    // overwritten.
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return err;
    }
    bool ok = copyBytes(in, out);
    // Taken at once, before futimens or close can replace errno.
    int err = ok ? 0 : errno;
    if (ok) {
      // Set after the last write, since writing would move the modification time again.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      futimens(out, times);
    }
    ::close(in);
    // Closing can report a delayed write failure, but an earlier error takes precedence.
    if (::close(out) != 0 && !err && errno != EINTR) err = errno;
    return err;
  }
  if (S_ISFIFO(st.st_mode)) return mkfifo(dst.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
  // Sockets and device nodes are not copied, and meeting one ends the whole copy.
  return ENOTSUP;
}

// Failures are dropped because the caller already has the copy's own error to report.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

std::shared_ptr<FileManager> FileManager::defaultManager() {
  static const auto shared = std::make_shared<FileManager>();
  return shared;
}

bool FileManager::fileExistsAtPath(const std::string& path) const { return fileExistsAtPath(path, nullptr); }

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  // Set before any return, so a missing or unusable path also leaves a defined value.
  if (isDirectory) *isDirectory = false;
  std::string item = itemPath(path);
  if (!isUsablePath(item)) return false;
  struct stat st;
  if (stat(item.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

std::expected<Dictionary, Error> attributesOfItemAt(int folderFd, const std::string& name, const std::string& path) {
  const char* op = "Couldn't read attributes of";
  struct statx sx;
  int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
  if (statx(folderFd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return fail(op, path, errno);
  Dictionary attributes;
  const char* type = kFileTypeUnknown;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFDIR:
      type = kFileTypeDirectory;
      break;
    case S_IFREG:
      type = kFileTypeRegular;
      break;
    case S_IFLNK:
      type = kFileTypeSymbolicLink;
      break;
    case S_IFSOCK:
      type = kFileTypeSocket;
      break;
    case S_IFCHR:
      type = kFileTypeCharacterSpecial;
      break;
    case S_IFBLK:
      type = kFileTypeBlockSpecial;
      break;
  }
  attributes[kFileType] = std::string(type);
  attributes[kFileSize] = static_cast<uint64_t>(sx.stx_size);
  attributes[kFilePosixPermissions] = static_cast<uint64_t>(sx.stx_mode & 07777);
  attributes[kFileModificationDate] = dateOf({static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec});
  // The mask tells whether the file system supplied a birth time; without this test the date would
  // be meaningless.
  if (sx.stx_mask & STATX_BTIME)
    attributes[kFileCreationDate] = dateOf({static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec});
  return attributes;
}

std::expected<Dictionary, Error> FileManager::attributesOfItemAtPath(const std::string& given) const {
  std::string path = itemPath(given);
  if (!isUsablePath(path)) return fail("Couldn't read attributes of", path, EINVAL);
  return attributesOfItemAt(AT_FDCWD, path, path);
}

std::expected<void, Error> FileManager::removeItemAtURL(const URL& url) const {
  std::string path = itemPath(url.urlPath());
  const char* op = "Couldn't remove";
  if (!isUsablePath(path)) return fail(op, path, EINVAL);
  struct stat st;
  // remove_all treats a missing path as success, so this call is what reports it. lstat also finds
  // a dangling link, which can then be removed.
  if (lstat(path.c_str(), &st) != 0) return fail(op, path, errno);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(op, path, ec.value());
  return {};
}

std::expected<void, Error> FileManager::moveItemAtURL(const URL& source, const URL& destination) const {
  std::string src = itemPath(source.urlPath()), dst = itemPath(destination.urlPath());
  const char* op = "Couldn't move";
  if (!isUsablePath(src) || !isUsablePath(dst)) return failPair(op, src, dst, EINVAL);
  // The kernel checks and renames in one step, so an item that appears at the destination
  // meanwhile is not replaced.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // EINVAL also comes from moving a folder into itself; the plain rename below then fails with the
  // same code, which is reported.
  if (err == EINVAL || err == ENOSYS) {
    // The file system lacks no-replace renames: check, then rename.
    struct stat st;
    if (lstat(dst.c_str(), &st) == 0) return failPair(op, src, dst, EEXIST);
    if (std::rename(src.c_str(), dst.c_str()) == 0) return {};
    err = errno;
  }
  if (err != EXDEV) return failPair(op, src, dst, err);
  CopyContext ctx;
  if (int copyErr = copyTree(src, dst, ctx)) {
    // EEXIST can mean that the destination was made by someone else, so it is not deleted.
    if (copyErr != EEXIST) removeQuietly(dst);
    return failPair(op, src, dst, copyErr);
  }
  std::error_code ec;
  // The source is removed only once the copy is complete. If this fails, the error is reported and
  // the copy stays.
  std::filesystem::remove_all(src, ec);
  if (ec) return failPair(op, src, dst, ec.value());
  return {};
}

std::expected<void, Error> FileManager::copyItemAtURL(const URL& source, const URL& destination) const {
  std::string src = itemPath(source.urlPath()), dst = itemPath(destination.urlPath());
  const char* op = "Couldn't copy";
  if (!isUsablePath(src) || !isUsablePath(dst)) return failPair(op, src, dst, EINVAL);
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return failPair(op, src, dst, errno);
  // lstat makes even a dangling link at the destination count as existing.
  if (lstat(dst.c_str(), &st) == 0) return failPair(op, src, dst, EEXIST);
  CopyContext ctx;
  if (int err = copyTree(src, dst, ctx)) {
    if (err != EEXIST) removeQuietly(dst);
    return failPair(op, src, dst, err);
  }
  return {};
}

std::expected<void, Error> FileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const {
  std::string path = itemPath(url.urlPath());
  const char* op = "Couldn't create directory";
  if (!isUsablePath(path)) return fail(op, path, EINVAL);
  if (!withIntermediateDirectories) {
    // Here an existing directory is an error, unlike in the loop below.
    if (mkdir(path.c_str(), 0777) != 0) return fail(op, path, errno);
    return {};
  }
  // Each prefix in turn; an existing directory (or link to one) is fine.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    // The search starts at 1 to pass over a leading slash: "/a/b" gives "/a" and then, when no
    // slash is left, the whole path.
    std::string prefix = path.substr(0, end);
    if (mkdir(prefix.c_str(), 0777) != 0) {
      int err = errno;
      struct stat st;
      if (err != EEXIST) return fail(op, prefix, err);
      if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(op, path, err == EEXIST ? ENOTDIR : err);
    }
    if (end == std::string::npos) break;
  }
  return {};
}

std::expected<std::vector<URL>, Error> FileManager::contentsOfDirectoryAtURL(const URL& url) const {
  std::string path = itemPath(url.urlPath());
  // Empty for the root, so that its entries become "/name" and not "//name".
  std::string base = path == "/" ? "" : path;
  std::vector<URL> entries;
  auto listed = enumerateDirectoryAtURL(url, [&](const DirectoryEntry& entry) {
    // The name is copied because it points into storage that the next readdir may overwrite.
    entries.push_back(URL::fileURLWithPath(base + "/" + std::string(entry.name), entry.isDirectory));
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return entries;
}

std::expected<void, Error> FileManager::enumerateDirectoryAtURL(
    const URL& url, const std::function<bool(const DirectoryEntry&)>& visit) const {
  std::string path = itemPath(url.urlPath());
  const char* op = "Couldn't list";
  if (!isUsablePath(path)) return fail(op, path, EINVAL);
  DIR* dir = opendir(path.c_str());
  if (!dir) return fail(op, path, errno);
  // This descriptor belongs to dir and ends with closedir, so a visitor must neither close it nor
  // keep it.
  int fd = dirfd(dir);
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = entry->d_type == DT_DIR;
    // Some file systems give no type in the listing, so the entry is examined itself, without
    // following a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!visit(DirectoryEntry{name, isDir, fd})) {
      closedir(dir);
      return {};
    }
    // The visitor or fstatat may have set errno, which would make a normal end look like a failed
    // listing.
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  if (err) return fail(op, path, err);
  return {};
}

std::vector<URL> FileManager::URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains) const {
  if ((static_cast<unsigned>(domains) & static_cast<unsigned>(SearchPathDomainMask::user)) == 0) return {};
  auto folder = Container::directory(directory);
  if (!folder) return {};
  return {URL::fileURLWithPath(*folder, true)};
}

URL FileManager::temporaryDirectory() const {
  if (!Container::root().empty()) return URL::fileURLWithPath(Container::temporary(), true);
  // Only an absolute TMPDIR counts; when it is unset, empty or relative, "/tmp" is used.
  const char* tmp = std::getenv("TMPDIR");
  return URL::fileURLWithPath(tmp && *tmp == '/' ? tmp : "/tmp", true);
}

std::expected<void, Error> FileManager::setExcludedFromBackup(const URL& url, bool excluded) const {
  std::string path = itemPath(url.urlPath());
  const char* op = "Couldn't set the backup exclusion of";
  if (!isUsablePath(path)) return fail(op, path, EINVAL);
  // The freedesktop convention: "false" means do not back up.
  int rc = excluded ? setxattr(path.c_str(), kBackupExclusionAttribute, "false", 5, 0)
                    : removexattr(path.c_str(), kBackupExclusionAttribute);
  // ENODATA on removal means the attribute was not there, so clearing it twice succeeds.
  if (rc != 0 && !(errno == ENODATA && !excluded)) return fail(op, path, errno);
  return {};
}

}  // namespace foundation
