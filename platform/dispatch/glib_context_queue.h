// A serial queue on a thread of its own that runs a GLib main context of its
// own, pushed as that thread's default: GLib objects made in its tasks that
// deliver through the thread-default context (file monitors, their timers)
// signal on the same thread, between its tasks. Real clock.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue.h"

struct _GMainContext;

namespace dispatch {

class GLibContextQueue final : public DispatchQueue {
 public:
  explicit GLibContextQueue(std::string label);
  // Ends the loop after the task running now and waits for its thread;
  // tasks still queued are dropped. Not from one of its own tasks.
  ~GLibContextQueue() override;
  GLibContextQueue(const GLibContextQueue&) = delete;
  GLibContextQueue& operator=(const GLibContextQueue&) = delete;

  void async(Task task) override;
  TaskHandle asyncAfter(double seconds, Task task) override;
  bool isCurrent() const override;
  Clock& clock() const override;
  const std::string& label() const { return label_; }

 private:
  friend struct GLibContextTasks;
  void loop();
  // Runs the tasks queued so far (later ones wait for the next turn, so the
  // context's other sources are not starved).
  void runQueued();

  std::string label_;
  _GMainContext* context_;
  std::atomic<bool> stop_{false};
  mutable dispatch::Mutex mutex_;
  std::deque<Task> tasks_ GUARDED_BY(mutex_);
  // Tasks queued, read by the loop's source without the lock.
  std::atomic<size_t> count_{0};
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
};

}  // namespace dispatch
