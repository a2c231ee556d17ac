#include "platform/dispatch/main_queue.h"

#include <cmath>
#include <cstdio>
#include <exception>

namespace dispatch {

namespace {
std::mutex installMutex;
std::shared_ptr<DispatchQueue> installed;
}  // namespace

std::shared_ptr<DispatchQueue> mainQueuePtr() {
  std::lock_guard lock(installMutex);
  if (!installed) {
    auto q = std::make_shared<ManualQueue>(realClock());
    q->bindToCurrentThread();
    installed = q;
  }
  return installed;
}

DispatchQueue& mainQueue() { return *mainQueuePtr(); }

void installMainQueue(std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(installMutex);
  installed = std::move(queue);
}

bool isMainThread() { return mainQueue().isCurrent(); }

void runTaskGuarded(const Task& task, const char* label) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Queue %s: a task failed and was skipped: %s\n", label, e.what());
  } catch (...) {
    std::fprintf(stderr, "Queue %s: a task failed and was skipped\n", label);
  }
}

void syncOn(DispatchQueue& queue, const Task& task) {
  if (queue.isCurrent()) {
    task();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  queue.async([&] {
    runTaskGuarded(task, "sync");
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

// ---- ManualQueue

ManualQueue::ManualQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), thread_(std::this_thread::get_id()) {}

void ManualQueue::bindToCurrentThread() {
  std::lock_guard lock(mutex_);
  thread_ = std::this_thread::get_id();
}

void ManualQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake_.notify_all();
}

TaskHandle ManualQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = std::isfinite(seconds) ? 0 : 1e18;
  {
    std::lock_guard lock(mutex_);
    double due = clock_->now() + seconds;
    delayed_.emplace(std::make_pair(due, sequence_++), Delayed{std::move(task), cancelled});
  }
  wake_.notify_all();
  return TaskHandle(cancelled);
}

bool ManualQueue::isCurrent() const {
  std::lock_guard lock(mutex_);
  return thread_ == std::this_thread::get_id();
}

bool ManualQueue::popReady(Task& out) {
  std::lock_guard lock(mutex_);
  double now = clock_->now();
  // Due delayed tasks join the ready queue in time order.
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    auto node = delayed_.extract(delayed_.begin());
    auto cancelled = node.mapped().cancelled;
    auto task = std::move(node.mapped().task);
    ready_.push_back([cancelled, task = std::move(task)] {
      if (!cancelled->load()) task();
    });
  }
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

size_t ManualQueue::drain() {
  size_t count = 0;
  Task task;
  while (popReady(task)) {
    runTaskGuarded(task, "main");
    task = nullptr;
    ++count;
  }
  return count;
}

void ManualQueue::advanceBy(double seconds) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock_.get());
  drain();
  if (!virtualClock) return;
  double target = virtualClock->now() + seconds;
  for (;;) {
    double next;
    {
      std::lock_guard lock(mutex_);
      if (delayed_.empty() || delayed_.begin()->first.first > target) break;
      next = delayed_.begin()->first.first;
    }
    if (next > virtualClock->now()) virtualClock->set(next);
    drain();
  }
  virtualClock->set(target);
  drain();
}

void ManualQueue::run() {
  bindToCurrentThread();
  for (;;) {
    drain();
    std::unique_lock lock(mutex_);
    if (quit_) return;
    if (!ready_.empty()) continue;
    bool realTime = dynamic_cast<VirtualClock*>(clock_.get()) == nullptr;
    if (realTime && !delayed_.empty()) {
      double wait = delayed_.begin()->first.first - clock_->now();
      if (wait > 0) wake_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)));
    } else {
      wake_.wait(lock, [&] { return quit_ || !ready_.empty(); });
    }
  }
}

void ManualQueue::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

bool ManualQueue::hasReadyWork() const {
  std::lock_guard lock(mutex_);
  if (!ready_.empty()) return true;
  return !delayed_.empty() && delayed_.begin()->first.first <= clock_->now();
}

size_t ManualQueue::delayedCount() const {
  std::lock_guard lock(mutex_);
  return delayed_.size();
}

// ---- SerialQueue

namespace {
thread_local bool flushesWhenIdle = false;
}  // namespace

bool SerialQueue::currentFlushesWhenIdle() { return flushesWhenIdle; }

void SerialQueue::setIdleHandler(Task handler) {
  std::lock_guard lock(mutex_);
  idleHandler_ = std::move(handler);
}

void SerialQueue::runIdleHandlerIfIdle() {
  Task handler;
  {
    std::lock_guard lock(mutex_);
    if (!ready_.empty() || !idleHandler_) return;
    handler = idleHandler_;
  }
  handler();
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::async(Task task) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
    wake = sleeping_;
  }
  posted_.fetch_add(1, std::memory_order_release);
  // Only a sleeping loop needs the system call; a running or spinning one
  // finds the task itself.
  if (wake) wake_.notify_one();
}

TaskHandle SerialQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (!(seconds > 0)) seconds = 0;
  {
    std::lock_guard lock(mutex_);
    delayed_.emplace(clock_->now() + seconds, std::make_pair(std::move(task), cancelled));
  }
  posted_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  return TaskHandle(cancelled);
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void SerialQueue::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    double now = clock_->now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      auto node = delayed_.extract(delayed_.begin());
      auto [task, cancelled] = std::move(node.mapped());
      ready_.push_back([cancelled, task = std::move(task)] {
        if (!cancelled->load()) task();
      });
    }
    if (!ready_.empty()) {
      Task task = std::move(ready_.front());
      ready_.pop_front();
      running_ = true;
      flushesWhenIdle = idleHandler_ != nullptr;
      // Output waits only for tasks that were already queued behind it: the
      // last one may take long, so what earlier tasks left goes out first.
      Task before = ready_.empty() ? idleHandler_ : nullptr;
      lock.unlock();
      if (before) runTaskGuarded(before, label_.c_str());
      before = nullptr;
      runTaskGuarded(task, label_.c_str());
      task = nullptr;
      lock.lock();
      running_ = false;
      if (ready_.empty()) {
        // Nothing more is near: what the tasks left waiting goes out now.
        if (idleHandler_) {
          Task handler = idleHandler_;
          lock.unlock();
          handler();
          lock.lock();
        }
        if (ready_.empty()) idleWake_.notify_all();
      }
      continue;
    }
    if (stop_) return;
    idleWake_.notify_all();
    if (delayed_.empty() && spinForWork(lock)) continue;
    sleeping_ = true;
    if (!delayed_.empty()) {
      double wait = delayed_.begin()->first - clock_->now();
      wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, std::min(wait, 3600.0))));
    } else {
      wake_.wait(lock);
    }
    sleeping_ = false;
  }
}

// Calls often come in runs, the next one soon after the last answer: looking
// again for a short while before sleeping saves the wake-up, which costs tens
// of microseconds on a busy machine (a page's round trip there takes 50-150
// µs). True when work came.
bool SerialQueue::spinForWork(std::unique_lock<std::mutex>& lock) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const uint64_t seen = posted_.load(std::memory_order_acquire);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpin;
  bool came = false;
  while (!came && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64 && !came; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      came = posted_.load(std::memory_order_acquire) != seen;
    }
  }
  lock.lock();
  return !ready_.empty() || stop_;
}

void SerialQueue::flush() {
  if (isCurrent()) return;
  // The idle handler runs inside the marker task too, so output that earlier
  // tasks left waiting is out when flush returns.
  syncOn(*this, [this] {
    Task handler;
    {
      std::lock_guard lock(mutex_);
      handler = idleHandler_;
    }
    if (handler) handler();
  });
}

bool SerialQueue::idle() const {
  std::lock_guard lock(mutex_);
  return ready_.empty() && !running_;
}

}  // namespace dispatch
