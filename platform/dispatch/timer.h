// Run-loop timers on the main queue and delayed self-invocation with
// cancel-all, both on the main queue's clock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/queue.h"

namespace dispatch {

// A main-queue timer; it fires until invalidated (repeating) or once.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats, std::function<void(Timer&)> block);
  void invalidate();
  bool isValid() const { return valid_; }
  double interval() const { return interval_; }

 private:
  Timer(double interval, bool repeats, std::function<void(Timer&)> block);
  void arm();
  double interval_;
  bool repeats_;
  std::atomic<bool> valid_{true};
  std::function<void(Timer&)> block_;
  TaskHandle pending_;
};

// Delayed invocations keyed by target; cancelPreviousPerformRequests drops
// every pending one for that target.
void performAfterDelay(const void* target, double delay, Task task);
void cancelPreviousPerformRequests(const void* target);

}  // namespace dispatch
