// A virtual-clock main queue owned by the test thread, for tests of code
// that hops to the main queue or waits on its clock.
#pragma once

#include <memory>

#include "platform/dispatch/main_queue.h"

namespace testing_support {

// Installs a ManualQueue on a virtual clock as the main queue, bound to the
// test thread; the previous queue comes back afterwards.
class VirtualMain {
 public:
  VirtualMain();
  ~VirtualMain();
  dispatch::ManualQueue& queue() { return *queue_; }
  dispatch::VirtualClock& clock() { return *clock_; }
  void drain() { queue_->drain(); }
  void advance(double seconds) { queue_->advanceBy(seconds); }

 private:
  std::shared_ptr<dispatch::VirtualClock> clock_;
  std::shared_ptr<dispatch::ManualQueue> queue_;
  std::shared_ptr<dispatch::DispatchQueue> previous_;
};

}  // namespace testing_support
