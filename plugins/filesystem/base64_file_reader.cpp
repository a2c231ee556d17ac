#include "plugins/filesystem/base64_file_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/file_handle.h"
#include "plugin/base64.h"
#include "plugins/filesystem/large_buffer.h"

namespace {

// A multiple of 3, so every block but the last encodes without padding; small
// enough to stay in cache between the read and the encode.
constexpr size_t kBlockSize = 3 * 256 * 1024;

uint8_t* blockBuffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlockSize]);
  return buffer.get();
}

// The file opened beneath its root (refused when not a regular file), moved
// to `offset`, with the bytes a read of `length` will give; a read larger
// than one answer can carry is refused before anything is read.
struct OpenedRead {
  foundation::FileHandle handle;
  uint64_t expected = 0;   // bytes the read gives, as the file stands
  uint64_t remaining = 0;  // the most it may read should the file grow
};

[[nodiscard]] YRLFILEResult<OpenedRead> openForWholeRead(const YRLFILEManager& manager, const foundation::URL& url,
                                                         int64_t offset, int64_t length) {
  struct stat st;
  auto handle = manager.openFileForReading(url, &st);
  if (!handle) return std::unexpected(handle.error());
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t start = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  uint64_t remaining = length > 0 ? static_cast<uint64_t>(length) : std::numeric_limits<uint64_t>::max();
  uint64_t expected = std::min(size > start ? size - start : 0, remaining);
  if (expected > YRLFILEManager::maxWholeReadBytes)
    return std::unexpected(YRLFILEManager::readTooLarge(url.path(), expected));
  // An offset at or past the end reads nothing, however large it is.
  if (start >= size) return OpenedRead{std::move(*handle), 0, 0};
  if (start > 0) {
    if (auto sought = handle->seekToOffset(start); !sought) return std::unexpected(sought.error());
  }
  // A file that grows meanwhile is read no further than one answer carries.
  remaining = std::min<uint64_t>(remaining, YRLFILEManager::maxWholeReadBytes + 1);
  return OpenedRead{std::move(*handle), expected, remaining};
}

}  // namespace

YRLFILEResult<std::string> readFileAsBase64(const YRLFILEManager& manager, const foundation::URL& url, int64_t offset,
                                            int64_t length) {
  auto opened = openForWholeRead(manager, url, offset, length);
  if (!opened) return std::unexpected(opened.error());
  auto& handle = opened->handle;
  uint64_t expected = opened->expected, remaining = opened->remaining;
  if (remaining == 0) return std::string();

  std::string text;
  text.reserve(base64EncodedSize(static_cast<size_t>(expected)));
  adviseHugePages(text.data(), text.capacity());

  uint8_t* buffer = blockBuffer();
  size_t carried = 0;  // bytes of an incomplete 3-byte group kept for the next block
  while (remaining > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize - carried, remaining));
    auto read = handle.readInto({buffer + carried, want});
    if (!read) return std::unexpected(read.error());
    if (*read == 0) break;
    remaining -= *read;
    size_t available = carried + *read;
    size_t whole = available - available % 3;
    base64EncodeAppend(buffer, whole, text);
    carried = available - whole;
    std::memmove(buffer, buffer + whole, carried);
  }
  if (carried) base64EncodeAppend(buffer, carried, text);
  handle.closeFile();
  if (text.size() > base64EncodedSize(YRLFILEManager::maxWholeReadBytes))
    return std::unexpected(YRLFILEManager::readTooLarge(url.path(), text.size() / 4 * 3));
  return text;
}

namespace {

class Base64FileText final : public StreamedText {
 public:
  // The buffer fits the bytes expected (a small file allocates and clears
  // no block it does not use); a file that grows meanwhile is read on in
  // more turns.
  Base64FileText(foundation::FileHandle handle, uint64_t expected, uint64_t remaining,
                 std::function<Failure(const YRLFILEFailure&)> describe)
      : handle_(std::move(handle)),
        remaining_(remaining),
        describe_(std::move(describe)),
        size_(expected >= kBlockSize ? kBlockSize : std::max<size_t>(kSmallest, (expected / 3 + 1) * 3)),
        buffer_(new uint8_t[size_]) {}

  bool next(std::string& out) override {
    while (!done_) {
      if (remaining_ == 0 || atEnd_) return finish(out);
      size_t want = static_cast<size_t>(std::min<uint64_t>(size_ - carried_, remaining_));
      auto read = handle_.readInto({buffer_.get() + carried_, want});
      if (!read) {
        failure_ = describe_(read.error());
        done_ = true;
        handle_.closeFile();
        return false;
      }
      if (*read == 0) return finish(out);
      // A short read has met the end of the file: no read more to learn it.
      atEnd_ = *read < want;
      remaining_ -= *read;
      size_t available = carried_ + *read;
      size_t whole = available - available % 3;
      carried_ = available - whole;
      if (whole == 0) continue;
      base64EncodeAppend(buffer_.get(), whole, out);
      std::memmove(buffer_.get(), buffer_.get() + whole, carried_);
      return true;
    }
    return false;
  }
  std::optional<Failure> failure() const override { return failure_; }

 private:
  // The padded last group, if any, then the end.
  bool finish(std::string& out) {
    done_ = true;
    handle_.closeFile();
    if (!carried_) return false;
    base64EncodeAppend(buffer_.get(), carried_, out);
    carried_ = 0;
    return true;
  }

  foundation::FileHandle handle_;
  uint64_t remaining_;
  std::function<Failure(const YRLFILEFailure&)> describe_;
  static constexpr size_t kSmallest = 3 * 1365;  // just under a page
  size_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t carried_ = 0;
  bool atEnd_ = false;
  bool done_ = false;
  std::optional<Failure> failure_;
};

}  // namespace

YRLFILEResult<std::shared_ptr<StreamedText>> openFileAsBase64(
    const YRLFILEManager& manager, const foundation::URL& url, int64_t offset, int64_t length,
    std::function<StreamedText::Failure(const YRLFILEFailure&)> describe) {
  auto opened = openForWholeRead(manager, url, offset, length);
  if (!opened) return std::unexpected(opened.error());
  uint64_t remaining = opened->remaining;
  auto handle = std::move(opened->handle);
  return std::make_shared<Base64FileText>(std::move(handle), opened->expected, remaining, std::move(describe));
}
