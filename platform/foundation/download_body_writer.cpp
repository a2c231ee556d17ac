#include "platform/foundation/download_body_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace foundation {

DownloadBodyWriter::DownloadBodyWriter(int fd, size_t chunkSize)
    : fd_(fd), chunkSize_(std::max<size_t>(chunkSize, 1)), thread_([this] { loop(); }) {
  current_.reserve(chunkSize_);
}

DownloadBodyWriter::~DownloadBodyWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool DownloadBodyWriter::append(const char* data, size_t length) {
  while (length > 0) {
    size_t n = std::min(length, chunkSize_ - current_.size());
    current_.insert(current_.end(), data, data + n);
    data += n;
    length -= n;
    if (current_.size() == chunkSize_ && !push()) return false;
  }
  return error() == 0;
}

int DownloadBodyWriter::finish() {
  if (!current_.empty()) push();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return (queue_.empty() && !writing_) || error_ != 0; });
  return error_;
}

int DownloadBodyWriter::error() {
  std::lock_guard lock(mutex_);
  return error_;
}

bool DownloadBodyWriter::push() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.size() < kMaxQueued || error_ != 0; });
  if (error_) return false;
  queue_.push_back(std::move(current_));
  if (!spare_.empty()) {
    current_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    current_ = {};
    current_.reserve(chunkSize_);
  }
  current_.clear();
  wake_.notify_all();
  return true;
}

void DownloadBodyWriter::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    if (error_) {
      queue_.clear();
      idle_.notify_all();
      continue;
    }
    std::vector<char> chunk = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    int failure = 0;
    size_t done = 0;
    while (done < chunk.size()) {
      ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      done += static_cast<size_t>(n);
    }
    lock.lock();
    writing_ = false;
    if (failure) error_ = failure;
    if (spare_.size() < kMaxQueued) spare_.push_back(std::move(chunk));
    idle_.notify_all();
  }
}

}  // namespace foundation
