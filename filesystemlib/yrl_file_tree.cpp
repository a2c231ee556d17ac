/*
 * Copies and removes trees by recursion, where each step takes an open folder and one name in it,
 * looks at the item without following links and acts on its kind. A folder is listed in full
 * before its children are handled, and its own descriptor then serves as the starting point for
 * the next level. A copy passes one CopyTop down through all levels so that it can recognise its
 * own output. The first error stops the work and is returned as an errno, with descriptors closed
 * on the way out but finished steps not undone.
 */
#include "filesystemlib/yrl_file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace yrlfile {

namespace {

// O_NOFOLLOW makes the open fail if the name has become a link since it was examined. The mode
// matters only with O_CREAT.
int openAt(int folderFd, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folderFd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The names in an open folder, without "." and "..". `dirFd` stays open.
int listNames(int dirFd, std::vector<std::string>& names) {
  // Opening "." again gives a separate read position, which dup would share, and closedir can
  // close it without touching dirFd.
  int dup = openAt(dirFd, ".", O_RDONLY | O_DIRECTORY);
  if (dup < 0) return errno;
  DIR* dir = fdopendir(dup);
  if (!dir) {
    int err = errno;
    ::close(dup);
    return err;
  }
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    // readdir returns null both at the end and on failure. Only an errno cleared before each call
    // tells them apart.
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  return err;
}

// Identity of the first folder a copy creates, kept so the walk can skip it when the destination
// lies inside the source.
struct CopyTop {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};

int copyInto(int srcFolderFd, const std::string& srcName, int dstFolderFd, const std::string& dstName, CopyTop& top) {
  struct stat st;
  if (fstatat(srcFolderFd, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    // The extra byte shows truncation: a 5-byte target gets a 6-byte buffer, and a result of 5
    // proves it is whole. A full buffer is doubled and read again. Some links report size 0, so
    // those start from 256.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n;
    while ((n = readlinkat(srcFolderFd, srcName.c_str(), target.data(), target.size())) ==
           static_cast<ssize_t>(target.size()))
      target.resize(target.size() * 2);
    if (n < 0) return errno;
    target.resize(static_cast<size_t>(n));
    return symlinkat(target.c_str(), dstFolderFd, dstName.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISDIR(st.st_mode)) {
    int src = openAt(srcFolderFd, srcName, O_RDONLY | O_DIRECTORY);
    if (src < 0) return errno;
    std::vector<std::string> names;
    // Listed before the copy is made, so a copy into itself ends.
    int err = listNames(src, names);
    // Owner access is added so that the copy can be filled: a 0555 folder is made as 0755 and gets
    // 0555 back once its children are in.
    if (err == 0 && mkdirat(dstFolderFd, dstName.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) err = errno;
    int dst = err == 0 ? openAt(dstFolderFd, dstName, O_RDONLY | O_DIRECTORY) : -1;
    if (err == 0 && dst < 0) err = errno;
    if (err == 0 && !top.known) {
      struct stat made;
      if (fstat(dst, &made) == 0) top = {made.st_dev, made.st_ino, true};
    }
    for (size_t i = 0; err == 0 && i < names.size(); ++i) {
      struct stat child;
      // Copying a to a/b/c lists a, makes c, then meets c while walking b. The matching device and
      // inode stop it from copying itself without end.
      if (top.known && fstatat(src, names[i].c_str(), &child, AT_SYMLINK_NOFOLLOW) == 0 && child.st_dev == top.device &&
          child.st_ino == top.inode)
        continue;
      err = copyInto(src, names[i], dst, names[i], top);
    }
    if (err == 0 && ::fchmod(dst, st.st_mode & 07777) != 0) err = errno;
    ::close(src);
    if (dst >= 0) ::close(dst);
    return err;
  }
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK keeps the open from hanging if the file has been swapped for a FIFO since it was
    // examined.
    int in = openAt(srcFolderFd, srcName, O_RDONLY | O_NONBLOCK);
    if (in < 0) return errno;
    int out = openAt(dstFolderFd, dstName, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return err;
    }
    int err = copyBytes(in, out);
    if (err == 0) {
      // Set after the bytes, because writing changes the modification time. A failure here does
      // not fail the copy.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      futimens(out, times);
    }
    ::close(in);
    // close can report a delayed write error, so it counts as a failed copy.
    if (::close(out) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
  }
  if (S_ISFIFO(st.st_mode)) return mkfifoat(dstFolderFd, dstName.c_str(), st.st_mode & 07777) == 0 ? 0 : errno;
  return ENOTSUP;
}

}  // namespace

int copyBytes(int in, int out) {
  // copy_file_range shares extents where the file system can; plain
  // read/write covers the rest.
  for (;;) {
    // Null offsets use and advance both descriptors' own positions, so the fallback below
    // continues where this loop stopped.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return errno;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take only part of the buffer, so the rest is offered again.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

int removeTreeAt(int folderFd, const std::string& name) {
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // A link to a folder ends here too: the link is removed and its target is left alone.
  if (!S_ISDIR(st.st_mode)) return unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : errno;
  int dir = openAt(folderFd, name, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return errno;
  std::vector<std::string> names;
  int err = listNames(dir, names);
  for (size_t i = 0; err == 0 && i < names.size(); ++i) err = removeTreeAt(dir, names[i]);
  ::close(dir);
  if (err) return err;
  // An entry added after the listing makes this fail with ENOTEMPTY, so it is not lost unseen.
  return unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int copyItemAt(int srcFolderFd, const std::string& srcName, int dstFolderFd, const std::string& dstName) {
  CopyTop top;
  return copyInto(srcFolderFd, srcName, dstFolderFd, dstName, top);
}

std::string hiddenName(const char* prefix) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = prefix;
  // The last array element is the terminating zero, so it is left out of the draw. Nothing checks
  // whether the name is taken.
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace yrlfile
