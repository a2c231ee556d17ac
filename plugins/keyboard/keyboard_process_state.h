// The keyboard's state that belongs to the process, not to one page: the
// keyboard is one for every scene, and the accessory-bar suppression
// replaces methods of classes, which every web view shares.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/timer.h"
#include "platform/runtime/class_runtime.h"

class KeyboardProcessState {
 public:
  // The instance every plugin uses unless it is given another. Never
  // destroyed: timers may still point at it while the process exits.
  static const std::shared_ptr<KeyboardProcessState>& shared();

  // The will-hide events of every page that wait for the next run-loop
  // turn; a will-show cancels them all. Main queue only.
  void addPendingWillHide(std::shared_ptr<dispatch::Timer> timer);
  void forgetPendingWillHide(const dispatch::Timer& fired);
  void cancelPendingWillHides();

  // The iPad overlap a will-show stored for later will-shows, 0 when none.
  // Main queue only.
  double iPadKeyboardHeight() const;
  void setIPadKeyboardHeight(double height);

  // Cancels every pending will-hide and forgets the stored overlap.
  void reset();

  // The accessory-view providers the two input classes had before
  // suppression. Plugins of several pages may switch the bar from their
  // call queues at once, hence the lock.
  struct SavedAccessoryViews {
    dispatch::Mutex lock;
    runtime::IMP browserView GUARDED_BY(lock);
    runtime::IMP contentView GUARDED_BY(lock);
  };
  SavedAccessoryViews& savedAccessoryViews() { return savedAccessoryViews_; }

 private:
  dispatch::QueueChecker onMain_;
  std::vector<std::shared_ptr<dispatch::Timer>> pendingWillHides_ GUARDED_BY(onMain_);
  double iPadKeyboardHeight_ GUARDED_BY(onMain_) = 0;
  SavedAccessoryViews savedAccessoryViews_;
};
