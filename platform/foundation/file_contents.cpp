/*
 * Moves file contents between disk and memory, as raw bytes or as text in a given encoding. The
 * URL readers open a FileHandle and pass its error on; the text one continues in
 * readStringFromHandle, which either validates the bytes in place or decodes them, depending on
 * the encoding. writeString encodes before it calls writeData, whose open truncates the file, so
 * text that cannot be encoded leaves the old contents as they were.
 */
#include "platform/foundation/file_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/file_handle.h"
#include "platform/foundation/posix_path.h"

namespace foundation {

namespace {

// A write may take fewer bytes than offered: if 4096 of 10000 are accepted, the next call offers
// the remaining 5904 from there. An empty span succeeds without a call. After a failure, the bytes
// already written stay in the file.
[[nodiscard]] std::expected<void, Error> writeAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(posixError("Couldn't write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::optional<std::string> readFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info;
  // The size only reserves room. The loop reads until end of file or an error, so a pipe, or a
  // file that reports size 0 or grows meanwhile, is not cut at the size seen here.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::expected<Data, Error> readDataFromURL(const URL& url) {
  auto handle = FileHandle::forReadingFromURL(url);
  if (!handle) return std::unexpected(handle.error());
  return handle->readToEnd();
}

std::expected<std::string, Error> readStringFromURL(const URL& url, StringEncoding encoding) {
  auto handle = FileHandle::forReadingFromURL(url);
  if (!handle) return std::unexpected(handle.error());
  return readStringFromHandle(*handle, encoding, url.path());
}

std::expected<std::string, Error> readStringFromHandle(FileHandle& handle, StringEncoding encoding,
                                                       const std::string& path, uint64_t limit) {
  std::optional<std::string> text;
  if (bytesAreText(encoding)) {
    // One buffer: read as text and validate in place.
    auto read = handle.readStringUpToCount(limit);
    if (!read) return std::unexpected(read.error());
    if (isValidText({reinterpret_cast<const uint8_t*>(read->data()), read->size()}, encoding)) text = std::move(*read);
  } else {
    auto bytes = handle.readUpToCount(limit);
    if (!bytes) return std::unexpected(bytes.error());
    text = decodeText(*bytes, encoding);
  }
  if (!text)
    return std::unexpected(Error{kCocoaErrorDomain, kFileReadInapplicableStringEncodingError,
                                 "Couldn't read '" + path + "' as " + stringEncodingName(encoding) +
                                     " text: the file holds bytes that are not valid in that encoding"});
  return std::move(*text);
}

std::expected<void, Error> writeData(std::span<const uint8_t> bytes, const URL& url) {
  std::string path = url.path();
  if (!isUsablePath(path)) return std::unexpected(posixError("Couldn't write", printablePath(path), EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(posixError("Couldn't write", path, errno));
  auto written = writeAll(fd, bytes, path);
  // A failed close is reported only when the write succeeded, so the earlier error is the one
  // kept. EINTR is passed over and not retried: on Linux the descriptor is already released by
  // then.
  if (::close(fd) != 0 && written && errno != EINTR) return std::unexpected(posixError("Couldn't write", path, errno));
  return written;
}

std::expected<void, Error> writeString(std::string_view text, const URL& url, StringEncoding encoding) {
  auto bytes = encodeText(text, encoding);
  if (!bytes)
    return std::unexpected(Error{kCocoaErrorDomain, kFileWriteInapplicableStringEncodingError,
                                 "Couldn't write '" + url.path() + "' as " + stringEncodingName(encoding) +
                                     " text: the text has characters that encoding cannot represent"});
  return writeData(*bytes, url);
}

}  // namespace foundation
