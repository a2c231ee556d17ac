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

}  // namespace

YRLFILEResult<std::string> readFileAsBase64(const YRLFILEManager& manager, const foundation::URL& url, int64_t offset,
                                            int64_t length) {
  // Opened beneath the root, refused when it is not a regular file.
  auto handle = manager.openFileForReading(url);
  if (!handle) return std::unexpected(handle.error());
  struct stat st;
  if (fstat(handle->fileDescriptor(), &st) != 0)
    return std::unexpected(foundation::posixError("Couldn't read", url.path(), errno));
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t start = offset > 0 ? static_cast<uint64_t>(offset) : 0;
  uint64_t remaining = length > 0 ? static_cast<uint64_t>(length) : std::numeric_limits<uint64_t>::max();
  uint64_t expected = std::min(size > start ? size - start : 0, remaining);
  if (expected > YRLFILEManager::maxWholeReadBytes)
    return std::unexpected(YRLFILEManager::readTooLarge(url.path(), expected));
  // An offset at or past the end reads nothing, however large it is.
  if (start >= size) return std::string();
  if (start > 0) {
    if (auto sought = handle->seekToOffset(start); !sought) return std::unexpected(sought.error());
  }
  // A file that grows meanwhile is read no further than one answer carries.
  remaining = std::min<uint64_t>(remaining, YRLFILEManager::maxWholeReadBytes + 1);

  std::string text;
  text.reserve(base64EncodedSize(static_cast<size_t>(expected)));
  adviseHugePages(text.data(), text.capacity());

  uint8_t* buffer = blockBuffer();
  size_t carried = 0;  // bytes of an incomplete 3-byte group kept for the next block
  while (remaining > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockSize - carried, remaining));
    auto read = handle->readInto({buffer + carried, want});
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
  handle->closeFile();
  if (text.size() > base64EncodedSize(YRLFILEManager::maxWholeReadBytes))
    return std::unexpected(YRLFILEManager::readTooLarge(url.path(), text.size() / 4 * 3));
  return text;
}
