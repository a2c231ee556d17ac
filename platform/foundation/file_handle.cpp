/*
 * Wraps one file descriptor and turns failed system calls into errors that name the path. A value
 * of -1 in fd_ means closed; moving from a handle and closing it both store -1, so a descriptor
 * has one owner and is closed once. Reads and writes share the kernel's file offset, so a seek
 * sets where the next of them starts. The reads that return a buffer all go through one template,
 * which fills it with readInto.
 */
#include "platform/foundation/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/foundation/posix_path.h"

namespace foundation {

std::expected<FileHandle, Error> FileHandle::open(const URL& url, int flags) {
  std::string path = url.path();
  if (!isUsablePath(path)) return std::unexpected(posixError("Couldn't open", printablePath(path), EINVAL));
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into programs this process executes.
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(posixError("Couldn't open", path, errno));
  return FileHandle(fd, std::move(path));
}

std::expected<FileHandle, Error> FileHandle::forReadingFromURL(const URL& url) { return open(url, O_RDONLY); }

std::expected<FileHandle, Error> FileHandle::forWritingToURL(const URL& url) { return open(url, O_WRONLY); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test a self-move would close the very file it is meant to keep.
  if (this != &other) {
    closeFile();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle::~FileHandle() { closeFile(); }

std::expected<void, Error> FileHandle::seekToOffset(uint64_t offset) {
  if (fd_ < 0) return std::unexpected(posixError("Couldn't seek in", path_, EBADF));
  // off_t is signed, so a larger offset would turn negative in the cast. It is refused before
  // lseek runs, which is why the error below picks EINVAL itself instead of reading errno.
  if (offset > static_cast<uint64_t>(INT64_MAX) || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(posixError("Couldn't seek in", path_, offset > INT64_MAX ? EINVAL : errno));
  return {};
}

// The offset stays at the end, so a write that follows appends.
std::expected<uint64_t, Error> FileHandle::seekToEnd() {
  if (fd_ < 0) return std::unexpected(posixError("Couldn't seek in", path_, EBADF));
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::unexpected(posixError("Couldn't seek in", path_, errno));
  return static_cast<uint64_t>(end);
}

std::expected<size_t, Error> FileHandle::readInto(std::span<uint8_t> buffer) {
  if (fd_ < 0) return std::unexpected(posixError("Couldn't read", path_, EBADF));
  size_t total = 0;
  // One read may return less than asked, from a pipe for example, so only a zero result counts as
  // the end. An empty buffer returns 0 without a system call.
  while (total < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + total, buffer.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("Couldn't read", path_, errno));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

namespace {

// Sizes `buffer` to `size`. Huge pages are not requested: with the usual
// "madvise" defrag setting a fault may then stall in direct compaction for far
// longer than the small-page faults it saves.
template <class Buffer>
void resizeForRead(Buffer& buffer, size_t size) {
  buffer.resize(size);
}

}  // namespace

template <class Buffer>
std::expected<Buffer, Error> FileHandle::readUpTo(uint64_t count) {
  if (fd_ < 0) return std::unexpected(posixError("Couldn't read", path_, EBADF));
  constexpr uint64_t kProbe = 64 * 1024;
  // Size the buffer from what the file still holds; grow only if it grows.
  uint64_t initial = std::min(count, kProbe);
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t pos = lseek(fd_, 0, SEEK_CUR);
    // An offset at or past the end, or one that can't be read, counts as nothing left.
    uint64_t left = pos >= 0 && st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
    initial = std::min(count, left + 1);  // one spare byte detects growth without a second call
  }
  Buffer data;
  resizeForRead(data, static_cast<size_t>(initial));
  size_t filled = 0;
  // A count of zero skips the loop and gives an empty result. A 10-byte file read whole gets an
  // 11-byte buffer; readInto returns 10, and that short read ends the loop.
  while (filled < count) {
    if (filled == data.size()) {
      // Doubles the buffer, with kProbe as the least size and count as the limit: a full 11-byte
      // buffer grows to 65536 bytes, then to 131072.
      uint64_t grown = std::min<uint64_t>(count, std::max<uint64_t>(data.size() * 2, kProbe));
      resizeForRead(data, static_cast<size_t>(grown));
    }
    auto n = readInto(std::span(reinterpret_cast<uint8_t*>(data.data()), data.size()).subspan(filled));
    if (!n) return std::unexpected(n.error());
    filled += *n;
    if (filled < data.size()) break;  // short read: end of file
  }
  data.resize(filled);
  return data;
}

std::expected<Data, Error> FileHandle::readUpToCount(uint64_t count) { return readUpTo<Data>(count); }

std::expected<std::string, Error> FileHandle::readStringUpToCount(uint64_t count) {
  return readUpTo<std::string>(count);
}

std::expected<Data, Error> FileHandle::readToEnd() { return readUpToCount(UINT64_MAX); }

// Writes at the current offset and repeats until all bytes are taken; after a failure the earlier
// part may already be in the file.
std::expected<void, Error> FileHandle::write(std::span<const uint8_t> bytes) {
  if (fd_ < 0) return std::unexpected(posixError("Couldn't write", path_, EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("Couldn't write", path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, Error> FileHandle::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the close, so the destructor can't close the same number again after it
  // has been reused.
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error: no retry.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(posixError("Couldn't close", path_, errno));
  return {};
}

void FileHandle::closeFile() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace foundation
