// Writes a download's body to its file on a thread of its own, so that
// receiving the next bytes and writing the last ones overlap. Owned by one
// transfer and fed from the URL session's thread only.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"

namespace foundation {

// The chunks live in one area made once per body (huge pages where the
// system has them) and are used again as they are written: fresh memory costs
// a page fault per 4 KiB, which here took longer than the copy itself. All
// kSlots in use (one filling, the rest queued or being written) makes the
// feeding thread wait, so a slow disk slows the transfer instead of filling
// memory.
//
// The writer is woken once kWakeAt chunks wait, not for each one, and wakes
// the feeding thread only once half the chunks are free again: a wake-up of
// another thread costs more than writing a chunk.
//
// With the body's end known, the file's blocks are reserved a step ahead of
// the writes (fallocate, size kept): writing into reserved blocks costs the
// file system about a third less than having each write reserve its own.
// Reserving only a step ahead keeps an announced length that is never sent
// from taking the disk.
//
// The area and the thread come only once a body has shown it is large: the
// first kSynchronousBytes gather in a buffer of at most kSmallBuffer bytes,
// written on the feeding thread as it fills. A small body, or one whose
// server holds it back after its first bytes, so costs no thread and no
// more than that buffer; trim() gives the area's memory back while a large
// one stalls.
class DownloadBodyWriter {
 public:
  static constexpr size_t kSlots = 8;
  static constexpr size_t kWakeAt = 3;
  static constexpr off_t kReserveStep = off_t{32} << 20;
  static constexpr size_t kSmallBuffer = 64 * 1024;
  static constexpr size_t kSynchronousBytes = 1024 * 1024;

  // Writes to `fd` (not owned) from its current offset in chunks of
  // `chunkSize` bytes; `end` is the file offset where the body will end, or
  // -1 when unknown. The first `synchronousBytes` are written on the
  // feeding thread.
  DownloadBodyWriter(int fd, size_t chunkSize, off_t end = -1, size_t synchronousBytes = kSynchronousBytes);
  // Without finish() first, what is still queued is dropped: the transfer failed.
  ~DownloadBodyWriter();
  DownloadBodyWriter(const DownloadBodyWriter&) = delete;
  DownloadBodyWriter& operator=(const DownloadBodyWriter&) = delete;

  // False once a write has failed, or when there was no memory for the chunks.
  bool append(const char* data, size_t length);
  // Writes what is left and waits for it; the errno of a failed write, or 0.
  // A body that ended early gives back the blocks reserved past its end.
  int finish();
  // The errno of the first failed write, or 0.
  int error();
  // While no bytes arrive: writes what is held, waits for it, and gives the
  // chunks' memory back to the system (they are mapped again as they fill).
  // The errno of a failed write, or 0.
  int trim();
  // Whether the chunks and their thread have been made.
  bool threaded() const { return thread_.joinable(); }

 private:
  // Anonymous memory for every chunk, huge-page aligned; ordinary pages
  // where huge ones are off.
  class Area {
   public:
    static constexpr size_t kHugePage = size_t{2} << 20;
    explicit Area(size_t size);
    ~Area();
    // Drops the pages, keeping the mapping.
    void release() const;
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;
    bool ready() const { return base_ != nullptr; }
    char* chunk(size_t slot, size_t chunkSize) const { return base_ + slot * chunkSize; }

   private:
    size_t mapped_ = 0;
    size_t size_ = 0;
    void* raw_ = nullptr;
    char* base_ = nullptr;
  };

  struct Chunk {
    size_t slot;
    size_t length;
  };

  bool push() REQUIRES(feeder_);
  void loop();
  // Feeding thread, before the area exists.
  bool appendSynchronously(const char* data, size_t length) REQUIRES(feeder_);
  int writeSmallBuffer() REQUIRES(feeder_);
  void startThread();
  int writeChunk(const char* data, size_t length);
  void reserveFor(size_t length);

  int fd_;
  size_t chunkSize_;
  size_t synchronousBytes_;
  // The feeding thread: the first of append, finish or trim binds it.
  dispatch::ThreadChecker feeder_;
  size_t takenSynchronously_ GUARDED_BY(feeder_) = 0;
  std::vector<char> small_ GUARDED_BY(feeder_);  // before the area
  std::optional<Area> area_;                     // made with the thread
  size_t current_ GUARDED_BY(feeder_) = 0;       // the slot being filled
  size_t filled_ GUARDED_BY(feeder_) = 0;
  dispatch::Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Chunk> queue_ GUARDED_BY(mutex_);
  // Most recently written last, so it is used again first.
  std::vector<size_t> free_ GUARDED_BY(mutex_);
  bool writing_ GUARDED_BY(mutex_) = false;
  bool flushing_ GUARDED_BY(mutex_) = false;
  bool feederWaiting_ GUARDED_BY(mutex_) = false;
  bool stop_ GUARDED_BY(mutex_) = false;
  int error_ GUARDED_BY(mutex_) = 0;
  // Writer thread while it runs; read by finish() once it is idle.
  off_t offset_;
  off_t reservedTo_;
  off_t end_;
  // Last: the destructor joins the loop before anything it uses goes.
  std::thread thread_;
};

}  // namespace foundation
