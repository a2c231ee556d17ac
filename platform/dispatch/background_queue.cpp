/*
 * Runs tasks on detached threads, started on demand up to a bound and ended when idle. async
 * queues into ready_ and asyncAfter into delayed_, ordered by due time; loop moves due entries
 * across and runs them with the lock released. Each entry holds a BackgroundActivity, so queued
 * work already counts as in flight.
 */
#include "platform/dispatch/background_queue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dispatch/mutex.h"

namespace dispatch {

namespace {

// A worker with nothing to do for this long ends; the next task starts one.
constexpr std::chrono::seconds kIdleEnd{30};

thread_local const ConcurrentQueue* currentQueue = nullptr;

}  // namespace

ConcurrentQueue::ConcurrentQueue(std::string label, size_t maxWorkers, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), maxWorkers_(std::max<size_t>(1, maxWorkers)), clock_(std::move(clock)) {}

ConcurrentQueue::~ConcurrentQueue() {
  dispatch::MutexLock lock(mutex_);
  stop_ = true;
  wake_.notify_all();
  while (!(workers_ == 0)) lock.wait(ended_);
  // Dropped here, after the workers: their activity ends with them.
  ready_.clear();
  delayed_.clear();
}

void ConcurrentQueue::async(Task task) {
  dispatch::MutexLock lock(mutex_);
  if (stop_) return;
  ready_.push_back(Entry{std::move(task), std::make_unique<BackgroundActivity>()});
  startWorkerIfNeeded();
  wake_.notify_one();
}

TaskHandle ConcurrentQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Written as a negation so that NaN becomes 0 too, like a negative delay.
  if (!(seconds > 0)) seconds = 0;
  dispatch::MutexLock lock(mutex_);
  if (stop_) return TaskHandle(cancelled);
  delayed_.emplace(clock_->now() + seconds,
                   std::make_pair(Entry{std::move(task), std::make_unique<BackgroundActivity>()}, cancelled));
  startWorkerIfNeeded();
  // A sleeping worker may be timed for a later task, so they wake to work out their wait again.
  wake_.notify_all();
  return TaskHandle(cancelled);
}

bool ConcurrentQueue::isCurrent() const { return currentQueue == this; }

size_t ConcurrentQueue::workers() const {
  dispatch::MutexLock lock(mutex_);
  return workers_;
}

void ConcurrentQueue::startWorkerIfNeeded() {
  // An idle worker takes the task; otherwise one more, up to the bound.
  if (idle_ > 0 || workers_ >= maxWorkers_) return;
  ++workers_;
  std::thread([this] { loop(); }).detach();
}

void ConcurrentQueue::loop() {
  currentQueue = this;
  dispatch::MutexLock lock(mutex_);
  for (;;) {
    double now = clock_->now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      auto node = delayed_.extract(delayed_.begin());
      auto [entry, cancelled] = std::move(node.mapped());
      // The flag is read as the task falls due, so a cancelled entry stays queued, and counted as
      // activity, until then.
      if (!cancelled->load()) ready_.push_back(std::move(entry));
    }
    if (!ready_.empty() && !stop_) {
      Entry entry = std::move(ready_.front());
      ready_.pop_front();
      // Another worker for what is still queued, so nothing waits behind this one.
      if (!ready_.empty()) {
        startWorkerIfNeeded();
        wake_.notify_one();
      }
      lock.unlock();
      runTaskGuarded(entry.task, label_.c_str());
      // Drops the task's captures and its activity before the lock is taken again, so their
      // destructors may call into the queue.
      entry = Entry{};
      lock.lock();
      continue;
    }
    if (stop_) break;
    ++idle_;
    bool timedOut;
    if (!delayed_.empty()) {
      double wait = delayed_.begin()->first - clock_->now();
      lock.waitFor(wake_, std::chrono::duration<double>(std::clamp(wait, 0.0, 3600.0)));
      timedOut = false;
    } else {
      timedOut = lock.waitFor(wake_, kIdleEnd) == std::cv_status::timeout;
    }
    --idle_;
    // Looks at the queues again, as a task may have arrived just as the wait ran out.
    if (timedOut && ready_.empty() && delayed_.empty()) break;
  }
  --workers_;
  currentQueue = nullptr;
  ended_.notify_all();
}

namespace {
dispatch::Mutex installMutex;
std::shared_ptr<DispatchQueue> installedQueue GUARDED_BY(installMutex);
}  // namespace

std::shared_ptr<DispatchQueue> backgroundQueue() {
  {
    dispatch::MutexLock lock(installMutex);
    if (installedQueue) return installedQueue;
  }
  // Never destroyed: a long task may still run while the process ends.
  static const std::shared_ptr<DispatchQueue> shared(new ConcurrentQueue("background", kBackgroundWorkers),
                                                     [](DispatchQueue*) {});
  return shared;
}

void installBackgroundQueue(std::shared_ptr<DispatchQueue> queue) {
  dispatch::MutexLock lock(installMutex);
  // A null queue brings the shared one back.
  installedQueue = std::move(queue);
}

}  // namespace dispatch
