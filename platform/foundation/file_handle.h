// An open file descriptor with the handful of operations file code needs:
// open for reading or writing, seek, bounded read, read to end, seek to end,
// write, close. Move-only; the destructor closes a handle still open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/foundation/data.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"

namespace foundation {

class FileHandle {
 public:
  // Opens an existing file; writing neither creates nor truncates it.
  [[nodiscard]] static std::expected<FileHandle, Error> forReadingFromURL(const URL& url);
  [[nodiscard]] static std::expected<FileHandle, Error> forWritingToURL(const URL& url);
  // Takes ownership of a descriptor opened elsewhere (beneath a root, say);
  // `path` names it in messages.
  static FileHandle adopt(int fd, std::string path) { return FileHandle(fd, std::move(path)); }

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool isOpen() const { return fd_ >= 0; }
  int fileDescriptor() const { return fd_; }

  [[nodiscard]] std::expected<void, Error> seekToOffset(uint64_t offset);
  [[nodiscard]] std::expected<uint64_t, Error> seekToEnd();
  // Reads until `count` bytes or the end of the file; empty at the end. The
  // buffer grows with what is actually read, so a huge count on a small file
  // costs only the file's size.
  [[nodiscard]] std::expected<Data, Error> readUpToCount(uint64_t count);
  [[nodiscard]] std::expected<Data, Error> readToEnd();
  // The same into text storage, for encodings whose bytes are the text.
  [[nodiscard]] std::expected<std::string, Error> readStringUpToCount(uint64_t count);
  // Reads into caller-owned memory (reused or page-aligned buffers); returns
  // the bytes read, short only at the end of the file.
  [[nodiscard]] std::expected<size_t, Error> readInto(std::span<uint8_t> buffer);
  [[nodiscard]] std::expected<void, Error> write(std::span<const uint8_t> bytes);
  // Closes and reports a failure of the close itself.
  [[nodiscard]] std::expected<void, Error> close();
  // Closes and ignores any failure.
  void closeFile();

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  [[nodiscard]] static std::expected<FileHandle, Error> open(const URL& url, int flags);
  template <class Buffer>
  [[nodiscard]] std::expected<Buffer, Error> readUpTo(uint64_t count);

  int fd_ = -1;
  std::string path_;
};

}  // namespace foundation
