/*
 * Saves the current main queue before installing its own, so destruction can restore it.
 */
#include "tests/support/virtual_main.h"

namespace testing_support {

VirtualMain::VirtualMain()
    : clock_(std::make_shared<dispatch::VirtualClock>()),
      queue_(std::make_shared<dispatch::ManualQueue>(clock_)),
      previous_(dispatch::mainQueuePtr()) {
  queue_->bindToCurrentThread();
  dispatch::installMainQueue(queue_);
}

VirtualMain::~VirtualMain() {
  // Leftover work runs while this queue is still installed.
  queue_->drain();
  dispatch::installMainQueue(previous_);
}
}  // namespace testing_support
