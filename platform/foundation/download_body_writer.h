// Writes a download's body to its file on a thread of its own, so that
// receiving the next bytes and writing the last ones overlap; the disk, not
// the socket, is usually the slower side. Owned by one transfer and fed from
// the URL session's thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace foundation {

class DownloadBodyWriter {
 public:
  // Past this many full chunks the feeding thread waits, so a slow disk slows
  // the transfer instead of filling memory.
  static constexpr size_t kMaxQueued = 8;

  // Writes to `fd` (not owned) in chunks of `chunkSize` bytes.
  DownloadBodyWriter(int fd, size_t chunkSize);
  // Without finish() first, what is still queued is dropped: the transfer failed.
  ~DownloadBodyWriter();
  DownloadBodyWriter(const DownloadBodyWriter&) = delete;
  DownloadBodyWriter& operator=(const DownloadBodyWriter&) = delete;

  // False once a write has failed.
  bool append(const char* data, size_t length);
  // Writes what is left and waits for it; the errno of a failed write, or 0.
  int finish();
  // The errno of the first failed write, or 0.
  int error();

 private:
  bool push();
  void loop();

  int fd_;
  size_t chunkSize_;
  std::vector<char> current_;  // feeding thread only
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  bool writing_ = false;
  bool stop_ = false;
  int error_ = 0;
  // Last: the loop starts once everything it uses exists, and the destructor
  // joins it before any of that goes.
  std::thread thread_;
};

}  // namespace foundation
