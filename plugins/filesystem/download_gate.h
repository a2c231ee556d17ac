// How many downloads run at once, process-wide: the first kDownloadsAtOnce
// start at once, the rest wait in order, each as a small closure that holds
// no descriptor, no transfer handle and no thread until its turn.
// LegacyFilesystemImplementation queues every download here; a started one
// holds a Slot until its completion handler runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/mutex.h"

inline constexpr size_t kDownloadsAtOnce = 16;

class DownloadGate : public std::enable_shared_from_this<DownloadGate> {
 public:
  // A running download's place; let go of (release() or the last copy
  // gone) once it has ended, which starts the next one waiting.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<DownloadGate> gate) : gate_(std::move(gate)) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void release() {
      if (!released_.exchange(true)) gate_->released();
    }

   private:
    std::shared_ptr<DownloadGate> gate_;
    std::atomic<bool> released_{false};
  };
  using Job = std::function<void(std::shared_ptr<Slot>)>;

  explicit DownloadGate(size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  // The one every download of the process goes through.
  static std::shared_ptr<DownloadGate> shared();

  // Runs `job` now, on this thread, when a slot is free and nothing waits;
  // otherwise later, on the thread that frees one. The ticket withdraws it.
  uint64_t enqueue(Job job);
  // Takes a waiting job out; false once it has started (or is unknown).
  bool withdraw(uint64_t ticket);

  size_t running() const;
  size_t waiting() const;

 private:
  void released();
  // Starts waiting jobs while slots are free; one thread at a time, so a job
  // that ends at once does not start the next one from inside itself.
  void drain(dispatch::MutexLock& lock) REQUIRES(mutex_);

  struct Waiting {
    uint64_t ticket;
    Job job;
  };
  const size_t limit_;
  mutable dispatch::Mutex mutex_;
  size_t running_ GUARDED_BY(mutex_) = 0;
  bool draining_ GUARDED_BY(mutex_) = false;
  uint64_t nextTicket_ GUARDED_BY(mutex_) = 1;
  std::deque<Waiting> waiting_ GUARDED_BY(mutex_);
};
