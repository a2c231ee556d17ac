// The shared background queue for slow work handed off a serial queue (a
// hash of a large file, a free-space query of a slow file system), as the
// device's global queues serve it: tasks run on worker threads started on
// demand, up to a fixed number at once, so one long task never holds up a
// short one queued after it; beyond that number tasks wait their turn in
// order. Idle workers sleep in the kernel and end after a while without
// work. Each task queued counts as background activity until it has run, so
// a host that reaches the end of its input waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/activity.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

class ConcurrentQueue final : public DispatchQueue {
 public:
  // Delayed tasks come due on `clock` as it reads now: a real clock.
  ConcurrentQueue(std::string label, size_t maxWorkers, std::shared_ptr<Clock> clock = realClock());
  // Waits for the tasks that are running; queued ones are dropped.
  ~ConcurrentQueue() override;
  ConcurrentQueue(const ConcurrentQueue&) = delete;
  ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

  void async(Task task) override;
  TaskHandle asyncAfter(double seconds, Task task) override;
  // True on any of its workers.
  bool isCurrent() const override;
  Clock& clock() const override { return *clock_; }
  // Workers alive now (running or idle).
  size_t workers() const;

 private:
  struct Entry {
    Task task;
    std::unique_ptr<BackgroundActivity> activity;
  };
  void startWorkerIfNeeded() REQUIRES(mutex_);
  void loop();

  std::string label_;
  size_t maxWorkers_;
  std::shared_ptr<Clock> clock_;
  mutable dispatch::Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Entry> ready_ GUARDED_BY(mutex_);
  std::multimap<double, std::pair<Entry, std::shared_ptr<std::atomic<bool>>>> delayed_ GUARDED_BY(mutex_);
  size_t workers_ GUARDED_BY(mutex_) = 0;
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stop_ GUARDED_BY(mutex_) = false;
};

// How many tasks of the shared background queue run at once.
inline constexpr size_t kBackgroundWorkers = 4;

// The shared background queue: the installed one, or else a ConcurrentQueue
// of kBackgroundWorkers workers that lives as long as the process.
std::shared_ptr<DispatchQueue> backgroundQueue();
// Tests install a queue they run by hand (a ManualQueue) to hold slow work
// at a point of their choosing; null goes back to the shared pool.
void installBackgroundQueue(std::shared_ptr<DispatchQueue> queue);

}  // namespace dispatch
