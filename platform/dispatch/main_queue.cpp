#include "platform/dispatch/main_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/dispatch/mutex.h"

namespace dispatch {

namespace {
dispatch::Mutex installMutex;
std::shared_ptr<DispatchQueue> installed GUARDED_BY(installMutex);
}  // namespace

std::shared_ptr<DispatchQueue> mainQueuePtr() {
  dispatch::MutexLock lock(installMutex);
  if (!installed) {
    auto q = std::make_shared<ManualQueue>(realClock());
    q->bindToCurrentThread();
    installed = q;
  }
  return installed;
}

DispatchQueue& mainQueue() { return *mainQueuePtr(); }

void installMainQueue(std::shared_ptr<DispatchQueue> queue) {
  dispatch::MutexLock lock(installMutex);
  installed = std::move(queue);
}

bool isMainThread() { return mainQueue().isCurrent(); }

namespace {
thread_local bool awaitsAnswers = false;
std::atomic<size_t> awaited{0};
}  // namespace

void setAwaitsAnswersOnThisThread(bool awaits) { awaitsAnswers = awaits; }

size_t awaitedTasks() { return awaited.load(std::memory_order_acquire); }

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
  dispatch::Mutex m;
  std::condition_variable cv;
  bool done = false;
  queue.async([&] {
    runTaskGuarded(task, "sync");
    dispatch::MutexLock lock(m);
    done = true;
    cv.notify_all();
  });
  dispatch::MutexLock lock(m);
  while (!(done)) lock.wait(cv);
}

// ---- ManualQueue

ManualQueue::ManualQueue(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), thread_(std::this_thread::get_id()) {}

void ManualQueue::bindToCurrentThread() {
  dispatch::MutexLock lock(mutex_);
  thread_ = std::this_thread::get_id();
}

void ManualQueue::async(Task task) {
  {
    dispatch::MutexLock lock(mutex_);
    ready_.push_back(std::move(task));
  }
  wake_.notify_all();
}

TaskHandle ManualQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (!(seconds > 0) || !std::isfinite(seconds)) seconds = std::isfinite(seconds) ? 0 : 1e18;
  {
    dispatch::MutexLock lock(mutex_);
    double due = clock_->now() + seconds;
    delayed_.emplace(std::make_pair(due, sequence_++), Delayed{std::move(task), cancelled});
  }
  wake_.notify_all();
  return TaskHandle(cancelled);
}

bool ManualQueue::isCurrent() const {
  dispatch::MutexLock lock(mutex_);
  return thread_ == std::this_thread::get_id();
}

bool ManualQueue::popReady(Task& out) {
  dispatch::MutexLock lock(mutex_);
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
      dispatch::MutexLock lock(mutex_);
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
    dispatch::MutexLock lock(mutex_);
    if (quit_) return;
    if (!ready_.empty()) continue;
    bool realTime = dynamic_cast<VirtualClock*>(clock_.get()) == nullptr;
    if (realTime && !delayed_.empty()) {
      double wait = delayed_.begin()->first.first - clock_->now();
      if (wait > 0) lock.waitFor(wake_, std::chrono::duration<double>(std::min(wait, 3600.0)));
    } else {
      while (!(quit_ || !ready_.empty())) lock.wait(wake_);
    }
  }
}

void ManualQueue::quit() {
  {
    dispatch::MutexLock lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
}

bool ManualQueue::hasReadyWork() const {
  dispatch::MutexLock lock(mutex_);
  if (!ready_.empty()) return true;
  return !delayed_.empty() && delayed_.begin()->first.first <= clock_->now();
}

size_t ManualQueue::delayedCount() const {
  dispatch::MutexLock lock(mutex_);
  return delayed_.size();
}

// ---- SerialQueue

namespace {
thread_local bool flushesWhenIdle = false;
}  // namespace

bool SerialQueue::currentFlushesWhenIdle() { return flushesWhenIdle; }

void SerialQueue::setIdleHandler(Task handler) {
  dispatch::MutexLock lock(mutex_);
  idleHandler_ = std::move(handler);
}

void SerialQueue::runIdleHandlerIfIdle() {
  Task handler;
  {
    dispatch::MutexLock lock(mutex_);
    if (!ready_.empty() || !idleHandler_) return;
    handler = idleHandler_;
  }
  handler();
}

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), clock_(std::move(clock)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    dispatch::MutexLock lock(mutex_);
    stop_ = true;
    wakeLocked();
  }
  wake_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
    dispatch::MutexLock lock(mutex_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

// Wakes a loop that sleeps (in poll or on the condition variable).
void SerialQueue::wakeLocked() {
  if (!sleeping_) return;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  } else {
    wake_.notify_all();
  }
}

void SerialQueue::setReadSource(int fd, Task onReadable) {
  {
    dispatch::MutexLock lock(mutex_);
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return;
    readFd_ = fd;
    onReadable_ = fd >= 0 ? std::move(onReadable) : nullptr;
    readArmed_ = fd >= 0;
    wakeLocked();
  }
  // A loop asleep on the condition variable from before comes round to poll.
  wake_.notify_all();
}

void SerialQueue::armReadSource() {
  dispatch::MutexLock lock(mutex_);
  if (readFd_ < 0 || readArmed_) return;
  readArmed_ = true;
  wakeLocked();
}

void SerialQueue::disarmReadSource() {
  dispatch::MutexLock lock(mutex_);
  readArmed_ = false;
}

// The source's task joins the queue, and the source waits for its next arm.
void SerialQueue::queueReadSourceLocked() {
  if (!readArmed_ || !onReadable_) return;
  readArmed_ = false;
  ready_.push_back(Entry{onReadable_, Awaited()});
}

SerialQueue::Awaited::Awaited(bool counted) : counted_(counted) {
  if (counted_) awaited.fetch_add(1, std::memory_order_relaxed);
}

SerialQueue::Awaited& SerialQueue::Awaited::operator=(Awaited&& other) noexcept {
  if (this != &other) {
    if (counted_) awaited.fetch_sub(1, std::memory_order_release);
    counted_ = std::exchange(other.counted_, false);
  }
  return *this;
}

SerialQueue::Awaited::~Awaited() {
  if (counted_) awaited.fetch_sub(1, std::memory_order_release);
}

void SerialQueue::async(Task task) {
  bool wake;
  int wakeFd;
  Awaited counted(awaitsAnswers);
  {
    dispatch::MutexLock lock(mutex_);
    ready_.push_back(Entry{std::move(task), std::move(counted)});
    wake = sleeping_;
    wakeFd = wakeFd_;
  }
  posted_.fetch_add(1, std::memory_order_release);
  // Only a sleeping loop needs the system call; a running or spinning one
  // finds the task itself. The wake-up descriptor lives as long as the queue.
  if (!wake) return;
  if (wakeFd >= 0) {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  } else {
    wake_.notify_one();
  }
}

TaskHandle SerialQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (!(seconds > 0)) seconds = 0;
  {
    dispatch::MutexLock lock(mutex_);
    delayed_.emplace(clock_->now() + seconds, std::make_pair(std::move(task), cancelled));
    if (wakeFd_ >= 0) wakeLocked();
  }
  posted_.fetch_add(1, std::memory_order_release);
  wake_.notify_all();
  return TaskHandle(cancelled);
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

void SerialQueue::loop() {
  dispatch::MutexLock lock(mutex_);
  for (;;) {
    double now = clock_->now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      auto node = delayed_.extract(delayed_.begin());
      auto [task, cancelled] = std::move(node.mapped());
      ready_.push_back(Entry{[cancelled, task = std::move(task)] {
                               if (!cancelled->load()) task();
                             },
                             Awaited()});
    }
    if (!ready_.empty()) {
      Entry entry = std::move(ready_.front());
      ready_.pop_front();
      running_ = true;
      flushesWhenIdle = idleHandler_ != nullptr;
      // Output waits only for tasks that were already queued behind it: the
      // last one may take long, so what earlier tasks left goes out first.
      Task before = ready_.empty() ? idleHandler_ : nullptr;
      lock.unlock();
      if (before) runTaskGuarded(before, label_.c_str());
      before = nullptr;
      runTaskGuarded(entry.task, label_.c_str());
      // Done: whoever waits for its answer stops waiting.
      entry = Entry{};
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
    const auto idleFrom = std::chrono::steady_clock::now();
    bool readable = false;
    const bool came = delayed_.empty() && spinForWork(lock, spinWindow(), readArmed_ ? readFd_ : -1, readable);
    if (readable) queueReadSourceLocked();
    if (came || readable) {
      noteGap(std::chrono::steady_clock::now() - idleFrom);
      continue;
    }
    sleeping_ = true;
    std::optional<double> wait;
    if (!delayed_.empty()) wait = std::max(0.0, std::min(delayed_.begin()->first - clock_->now(), 3600.0));
    if (wakeFd_ >= 0) {
      pollForWork(lock, wait);
    } else if (wait) {
      lock.waitFor(wake_, std::chrono::duration<double>(*wait));
    } else {
      lock.wait(wake_);
    }
    sleeping_ = false;
    if (!ready_.empty()) noteGap(std::chrono::steady_clock::now() - idleFrom);
  }
}

// Calls often come in runs, the next one soon after the last answer: looking
// again for a short while before sleeping saves the wake-up, which costs tens
// of microseconds on a busy machine. Only while a burst is in progress (the
// recent gaps under 150 µs) does it look that long, for twice the median gap
// and at most 300 µs; otherwise, for work that comes paced (a millisecond
// apart) or seldom, it sleeps in the kernel at once (a short look there
// only cost CPU, the round trip was the same), so a queue that waits costs
// no core.
std::chrono::nanoseconds SerialQueue::spinWindow() const {
  constexpr std::chrono::nanoseconds kOutsideBurst = std::chrono::microseconds(0);
  constexpr std::chrono::nanoseconds kBurstGap = std::chrono::microseconds(150);
  constexpr std::chrono::nanoseconds kLeast = std::chrono::microseconds(20);
  constexpr std::chrono::nanoseconds kMost = std::chrono::microseconds(300);
  auto sorted = gaps_;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const auto median = sorted[sorted.size() / 2];
  if (median > kBurstGap) return kOutsideBurst;
  return std::clamp(2 * median, kLeast, kMost);
}

void SerialQueue::noteGap(std::chrono::nanoseconds gap) {
  gaps_[gapAt_] = gap;
  gapAt_ = (gapAt_ + 1) % gaps_.size();
}

// One wait in the kernel for the wake-up descriptor, the read source when
// armed, and the next delayed task's time.
void SerialQueue::pollForWork(dispatch::MutexLock& lock, std::optional<double> wait) {
  const int watched = readArmed_ ? readFd_ : -1;
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watched, POLLIN, 0}};
  timespec timeout{};
  if (wait) {
    timeout.tv_sec = static_cast<time_t>(*wait);
    timeout.tv_nsec = static_cast<long>((*wait - static_cast<double>(timeout.tv_sec)) * 1e9);
  }
  lock.whileUnlocked([&] { (void)::ppoll(fds, 2, wait ? &timeout : nullptr, nullptr); });
  if (fds[0].revents & POLLIN) {
    uint64_t count;
    (void)!::read(fds[0].fd, &count, sizeof count);
  }
  // Readable, at its end or broken: the source's task finds out which.
  if (watched >= 0 && fds[1].revents != 0 && watched == readFd_) queueReadSourceLocked();
}

// True when work came; `readable` when the watched descriptor (if any)
// has input.
bool SerialQueue::spinForWork(dispatch::MutexLock& lock, std::chrono::nanoseconds window, int watchFd,
                              bool& readable) {
  const uint64_t seen = posted_.load(std::memory_order_acquire);
  bool came = false;
  lock.whileUnlocked([&] {
    const auto until = std::chrono::steady_clock::now() + window;
    for (unsigned round = 1; !came && std::chrono::steady_clock::now() < until; ++round) {
      // On a machine with every core taken, give way to whoever waits to run
      // here (the page's or the main loop's thread, most likely).
      if (round % 8 == 0) std::this_thread::yield();
      if (watchFd >= 0) {
        pollfd input{watchFd, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) came = readable = true;
      }
      for (int i = 0; i < 64 && !came; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        came = posted_.load(std::memory_order_acquire) != seen;
      }
    }
  });
  return !ready_.empty() || stop_;
}

void SerialQueue::flush() {
  if (isCurrent()) return;
  // The idle handler runs inside the marker task too, so output that earlier
  // tasks left waiting is out when flush returns.
  syncOn(*this, [this] {
    Task handler;
    {
      dispatch::MutexLock lock(mutex_);
      handler = idleHandler_;
    }
    if (handler) handler();
  });
}

bool SerialQueue::idle() const {
  dispatch::MutexLock lock(mutex_);
  return ready_.empty() && !running_;
}

}  // namespace dispatch
