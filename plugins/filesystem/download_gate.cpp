#include "plugins/filesystem/download_gate.h"

#include <algorithm>

#include "platform/dispatch/mutex.h"

std::shared_ptr<DownloadGate> DownloadGate::shared() {
  // Never destroyed: downloads may end while the process exits.
  static auto* gate = new std::shared_ptr<DownloadGate>(std::make_shared<DownloadGate>(kDownloadsAtOnce));
  return *gate;
}

uint64_t DownloadGate::enqueue(Job job) {
  dispatch::MutexLock lock(mutex_);
  uint64_t ticket = nextTicket_++;
  waiting_.push_back({ticket, std::move(job)});
  drain(lock);
  return ticket;
}

bool DownloadGate::withdraw(uint64_t ticket) {
  Job job;
  {
    dispatch::MutexLock lock(mutex_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.ticket == ticket; });
    if (it == waiting_.end()) return false;
    job = std::move(it->job);
    waiting_.erase(it);
  }
  // What the job holds (the call among it) goes outside the lock.
  return true;
}

size_t DownloadGate::running() const {
  dispatch::MutexLock lock(mutex_);
  return running_;
}

size_t DownloadGate::waiting() const {
  dispatch::MutexLock lock(mutex_);
  return waiting_.size();
}

void DownloadGate::released() {
  dispatch::MutexLock lock(mutex_);
  --running_;
  drain(lock);
}

void DownloadGate::drain(dispatch::MutexLock& lock) {
  if (draining_) return;
  draining_ = true;
  while (running_ < limit_ && !waiting_.empty()) {
    Job job = std::move(waiting_.front().job);
    waiting_.pop_front();
    ++running_;
    lock.whileUnlocked([&] {
      auto slot = std::make_shared<Slot>(shared_from_this());
      // A job answers its own failures; nothing may end the draining thread.
      try {
        job(std::move(slot));
      } catch (...) {
      }
      job = nullptr;
    });
  }
  draining_ = false;
}
