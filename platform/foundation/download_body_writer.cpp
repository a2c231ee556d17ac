#include "platform/foundation/download_body_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dispatch/mutex.h"

namespace foundation {

namespace {

// The next to read a chunk is the writer thread, on another core: storing
// past the cache (streaming stores) spares this thread from first fetching
// each destination line, and leaves libcurl's buffer in its cache. The copy
// cost as much as receiving the bytes; this takes about a quarter off the
// receiving thread's time.
void copyOut(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  while (n > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0) {
    *to++ = *from++;
    --n;
  }
  for (; n >= 64; n -= 64, from += 64, to += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
  }
  // Streaming stores are weakly ordered: they must be visible before the
  // chunk is handed over under the lock.
  _mm_sfence();
#endif
  std::memcpy(to, from, n);
}

}  // namespace

DownloadBodyWriter::Area::Area(size_t size) : mapped_(size + kHugePage), size_(size) {
  void* raw = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return;
  raw_ = raw;
  auto at = (reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1);
  base_ = reinterpret_cast<char*>(at);
  size_t whole = size & ~(kHugePage - 1);
  if (whole > 0) (void)::madvise(base_, whole, MADV_HUGEPAGE);
}

DownloadBodyWriter::Area::~Area() {
  if (raw_) ::munmap(raw_, mapped_);
}

void DownloadBodyWriter::Area::release() const {
  if (base_) (void)::madvise(base_, size_, MADV_DONTNEED);
}

DownloadBodyWriter::DownloadBodyWriter(int fd, size_t chunkSize, off_t end, size_t synchronousBytes)
    : fd_(fd),
      chunkSize_(std::max<size_t>(chunkSize, 1)),
      synchronousBytes_(synchronousBytes),
      offset_(std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0)),
      reservedTo_(offset_),
      end_(end) {
  if (synchronousBytes_ == 0) startThread();
}

void DownloadBodyWriter::startThread() {
  area_.emplace(kSlots * chunkSize_);
  {
    dispatch::MutexLock lock(mutex_);
    if (!area_->ready()) error_ = ENOMEM;
    for (size_t slot = kSlots; slot-- > 1;) free_.push_back(slot);
  }
  thread_ = std::thread([this] { loop(); });
}

bool DownloadBodyWriter::appendSynchronously(const char* data, size_t length) {
  takenSynchronously_ += length;
  if (small_.size() + length > kSmallBuffer && writeSmallBuffer() != 0) return false;
  if (length > kSmallBuffer) {
    // Too large to gather: written as it is.
    if (int failure = writeChunk(data, length)) {
      dispatch::MutexLock lock(mutex_);
      error_ = failure;
      return false;
    }
    return true;
  }
  if (small_.capacity() == 0) small_.reserve(std::min(kSmallBuffer, std::max(length, size_t{4096})));
  small_.insert(small_.end(), data, data + length);
  return true;
}

int DownloadBodyWriter::writeSmallBuffer() {
  if (small_.empty()) return error();
  int failure = writeChunk(small_.data(), small_.size());
  small_.clear();
  dispatch::MutexLock lock(mutex_);
  if (failure && !error_) error_ = failure;
  return error_;
}

DownloadBodyWriter::~DownloadBodyWriter() {
  {
    dispatch::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DownloadBodyWriter::append(const char* data, size_t length) {
  feeder_.check("DownloadBodyWriter::append");
  if (!threaded()) {
    if (error() != 0) return false;
    if (takenSynchronously_ + length <= synchronousBytes_) return appendSynchronously(data, length);
    // Large after all: what was gathered goes first, then the chunks take over.
    if (writeSmallBuffer() != 0) return false;
    std::vector<char>().swap(small_);
    startThread();
  }
  if (!area_->ready()) return false;
  while (length > 0) {
    size_t n = std::min(length, chunkSize_ - filled_);
    copyOut(area_->chunk(current_, chunkSize_) + filled_, data, n);
    filled_ += n;
    data += n;
    length -= n;
    if (filled_ == chunkSize_ && !push()) return false;
  }
  return error() == 0;
}

int DownloadBodyWriter::finish() {
  feeder_.check("DownloadBodyWriter::finish");
  if (!threaded()) {
    int failure = writeSmallBuffer();
    if (reservedTo_ > offset_ && ::ftruncate(fd_, offset_) == 0) reservedTo_ = offset_;
    return failure;
  }
  if (filled_ > 0) push();
  dispatch::MutexLock lock(mutex_);
  flushing_ = true;
  wake_.notify_all();
  while (!((queue_.empty() && !writing_) || error_ != 0)) lock.wait(idle_);
  // A body that ended early (kept for a resume) gives back the blocks
  // reserved past its end; truncating to its own size does that.
  if (reservedTo_ > offset_ && ::ftruncate(fd_, offset_) == 0) reservedTo_ = offset_;
  return error_;
}

int DownloadBodyWriter::error() {
  dispatch::MutexLock lock(mutex_);
  return error_;
}

int DownloadBodyWriter::trim() {
  feeder_.check("DownloadBodyWriter::trim");
  if (!threaded()) {
    int failure = writeSmallBuffer();
    std::vector<char>().swap(small_);
    return failure;
  }
  if (filled_ > 0 && !push()) return error();
  dispatch::MutexLock lock(mutex_);
  flushing_ = true;
  wake_.notify_all();
  while (!((queue_.empty() && !writing_) || error_ != 0)) lock.wait(idle_);
  flushing_ = false;
  // Every chunk is written or empty now: none holds a byte not on disk.
  if (error_ == 0) area_->release();
  return error_;
}

bool DownloadBodyWriter::push() {
  dispatch::MutexLock lock(mutex_);
  if (error_) return false;
  queue_.push_back({current_, filled_});
  filled_ = 0;
  if (queue_.size() >= kWakeAt) wake_.notify_one();
  if (free_.empty()) {
    feederWaiting_ = true;
    wake_.notify_one();
    while (!(!free_.empty() || error_ != 0)) lock.wait(idle_);
    feederWaiting_ = false;
    if (error_) return false;
  }
  current_ = free_.back();
  free_.pop_back();
  return true;
}

void DownloadBodyWriter::loop() {
  dispatch::MutexLock lock(mutex_);
  for (;;) {
    while (!(stop_ || (!queue_.empty() && (queue_.size() >= kWakeAt || flushing_ || feederWaiting_)))) lock.wait(wake_);
    // Awake, it writes all that waits before sleeping again.
    while (!queue_.empty()) {
      // Stopping without finish() means the transfer failed: the rest is dropped.
      if (stop_) return;
      Chunk chunk = queue_.front();
      queue_.pop_front();
      if (error_) {
        free_.push_back(chunk.slot);
        continue;
      }
      writing_ = true;
      lock.unlock();
      int failure = writeChunk(area_->chunk(chunk.slot, chunkSize_), chunk.length);
      lock.lock();
      writing_ = false;
      if (failure) error_ = failure;
      free_.push_back(chunk.slot);
      if (queue_.empty() || error_ || (feederWaiting_ && free_.size() >= kSlots / 2)) idle_.notify_all();
    }
    if (stop_) return;
    idle_.notify_all();
  }
}

// Writer thread, unlocked: one chunk to the file; the errno of a failure, or 0.
int DownloadBodyWriter::writeChunk(const char* data, size_t length) {
  reserveFor(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, data + done, length - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      offset_ += static_cast<off_t>(done);
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  offset_ += static_cast<off_t>(done);
  return 0;
}

// Writer thread. A failed reservation (a file system without it, a full disk)
// only ends reserving: the writes themselves report what is wrong.
void DownloadBodyWriter::reserveFor(size_t length) {
  off_t needed = offset_ + static_cast<off_t>(length);
  if (end_ <= reservedTo_ || needed <= reservedTo_) return;
  off_t to = std::min(end_, std::max(needed, reservedTo_ + kReserveStep));
  if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, reservedTo_, to - reservedTo_) == 0)
    reservedTo_ = to;
  else
    end_ = -1;
}

}  // namespace foundation
