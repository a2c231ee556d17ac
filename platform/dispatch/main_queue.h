// The process-wide main queue. The host installs one implementation at
// start-up: GLib's default main context on the real clock, or a manual queue
// on a virtual clock.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue.h"

namespace dispatch {

// The installed main queue; installs a ManualQueue on the real clock owned
// by the calling thread if none was installed yet.
DispatchQueue& mainQueue();
std::shared_ptr<DispatchQueue> mainQueuePtr();
void installMainQueue(std::shared_ptr<DispatchQueue> queue);
bool isMainThread();

// A main loop that waits briefly for the answers of work it hands to serial
// queues (the GLib main queue) marks its thread; work queued from a marked
// thread counts as awaited until it has run.
void setAwaitsAnswersOnThisThread(bool awaits);
// Awaited work still queued or running, over all serial queues.
size_t awaitedTasks();

// A main queue whose loop is run by hand: run() on a thread blocks until
// quit(); drain() and advanceBy() serve tests that drive it from their own
// thread. Delayed tasks come due on its clock only.
class ManualQueue final : public DispatchQueue {
 public:
  explicit ManualQueue(std::shared_ptr<Clock> clock);

  void async(Task task) override;
  TaskHandle asyncAfter(double seconds, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override { return *clock_; }

  // Makes the calling thread the queue's thread.
  void bindToCurrentThread();
  // Runs every task that is ready now, including ones they enqueue.
  // Returns how many ran.
  size_t drain();
  // Moves a virtual clock forward, running due tasks in time order.
  void advanceBy(double seconds);
  // Loops on the bound thread until quit().
  void run();
  void quit();
  // Ready or delayed tasks still queued.
  bool hasReadyWork() const;
  size_t delayedCount() const;

 private:
  struct Delayed {
    Task task;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };
  bool popReady(Task& out) EXCLUDES(mutex_);

  std::shared_ptr<Clock> clock_;
  mutable dispatch::Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> ready_ GUARDED_BY(mutex_);
  std::multimap<std::pair<double, uint64_t>, Delayed> delayed_ GUARDED_BY(mutex_);
  uint64_t sequence_ GUARDED_BY(mutex_) = 0;
  std::thread::id thread_;
  bool quit_ GUARDED_BY(mutex_) = false;
};

// Background serial queue on a thread of its own, real clock.
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = realClock());
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task) override;
  TaskHandle asyncAfter(double seconds, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override { return *clock_; }
  // Waits until every task queued before this call has run.
  void flush();
  // True when nothing is queued or running.
  bool idle() const;
  // Runs on the queue's thread before the last ready task starts and after it
  // has run: writers that gather output while more work is queued flush here.
  void setIdleHandler(Task handler);
  // On the queue's thread, within a task that runs many pieces of work:
  // runs the idle handler now if nothing else is queued, as it would run
  // before a last task, so a long last piece does not hold up the output of
  // the pieces before it.
  void runIdleHandlerIfIdle();
  // True on the thread of a queue with an idle handler: output written there
  // may wait for that handler.
  static bool currentFlushesWhenIdle();
  const std::string& label() const { return label_; }
  // The queue's own thread, set before the constructor returns.
  std::thread::id threadId() const { return thread_.get_id(); }

  // A read source on the queue itself: while the queue has no work it waits
  // in the kernel on `fd` beside its own wake-up, so input that arrives
  // wakes this thread once and `onReadable` runs here as a task. The source
  // fires once per arm; the task arms it again when it wants more. -1 ends
  // watching. Any thread.
  void setReadSource(int fd, Task onReadable);
  void armReadSource();
  // On the queue's thread: stop watching until armed again.
  void disarmReadSource();

 private:
  // Counts a task queued from a thread that waits for its answer until it
  // has run or is dropped.
  class Awaited {
   public:
    Awaited() = default;
    explicit Awaited(bool counted);
    Awaited(Awaited&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    Awaited& operator=(Awaited&& other) noexcept;
    ~Awaited();

   private:
    bool counted_ = false;
  };
  struct Entry {
    Task task;
    Awaited awaited;
  };
  void loop();
  bool spinForWork(dispatch::MutexLock& lock, std::chrono::nanoseconds window, int watchFd, bool& readable)
      REQUIRES(mutex_);
  // Waits in poll on the wake-up descriptor and, when armed, the source.
  void pollForWork(dispatch::MutexLock& lock, std::optional<double> wait) REQUIRES(mutex_);
  void wakeLocked() REQUIRES(mutex_);
  void queueReadSourceLocked() REQUIRES(mutex_);
  std::chrono::nanoseconds spinWindow() const;
  void noteGap(std::chrono::nanoseconds gap);
  std::string label_;
  std::shared_ptr<Clock> clock_;
  mutable dispatch::Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idleWake_;
  std::deque<Entry> ready_ GUARDED_BY(mutex_);
  std::multimap<double, std::pair<Task, std::shared_ptr<std::atomic<bool>>>> delayed_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  bool sleeping_ GUARDED_BY(mutex_) = false;
  std::atomic<uint64_t> posted_{0};
  // The last idle gaps that ended in work, for how long to look before
  // sleeping (loop thread only).
  std::array<std::chrono::nanoseconds, 8> gaps_{};
  size_t gapAt_ = 0;
  Task idleHandler_ GUARDED_BY(mutex_);
  // The read source; once set, the loop sleeps in poll on wakeFd_ (an
  // eventfd) instead of the condition variable.
  int wakeFd_ GUARDED_BY(mutex_) = -1;
  int readFd_ GUARDED_BY(mutex_) = -1;
  bool readArmed_ GUARDED_BY(mutex_) = false;
  Task onReadable_ GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace dispatch
