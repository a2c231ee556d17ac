// The queue abstraction shared by the main queue and background serial
// queues: async work, delayed work with cancellation, and thread identity.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/clock.h"

namespace dispatch {

using Task = std::function<void()>;

// Cancels a delayed task that has not run yet. Cancelling after it ran, or
// twice, does nothing.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool valid() const { return cancelled_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  virtual void async(Task task) = 0;
  virtual TaskHandle asyncAfter(double seconds, Task task) = 0;
  // True when the calling thread is the one this queue runs on.
  virtual bool isCurrent() const = 0;
  virtual Clock& clock() const = 0;
};

// Runs the task on `queue` and waits for it; runs inline when already there.
void syncOn(DispatchQueue& queue, const Task& task);

// Every queue runs its tasks through this boundary: an exception a task
// lets out is logged (one line to stderr, with the queue's label) and the
// queue goes on with its next task.
void runTaskGuarded(const Task& task, const char* label) noexcept;

}  // namespace dispatch
