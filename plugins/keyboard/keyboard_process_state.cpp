/*
 * Keeps the waiting will-hide timers and the stored iPad overlap, and checks for the main queue
 * before touching either. The accessory-view slots have a lock of their own and are not used here.
 */
#include "plugins/keyboard/keyboard_process_state.h"

#include <utility>

namespace {
constexpr const char* kWhat = "the keyboard's process state";
}

const std::shared_ptr<KeyboardProcessState>& KeyboardProcessState::shared() {
  static auto* state = new std::shared_ptr<KeyboardProcessState>(std::make_shared<KeyboardProcessState>());
  return *state;
}

void KeyboardProcessState::addPendingWillHide(std::shared_ptr<dispatch::Timer> timer) {
  onMain_.check(kWhat);
  pendingWillHides_.push_back(std::move(timer));
}

void KeyboardProcessState::forgetPendingWillHide(const dispatch::Timer& fired) {
  onMain_.check(kWhat);
  // Matches by address, so a timer that a cancel has already cleared from the list changes
  // nothing.
  std::erase_if(pendingWillHides_, [&](const auto& pending) { return pending.get() == &fired; });
}

void KeyboardProcessState::cancelPendingWillHides() {
  onMain_.check(kWhat);
  for (const auto& timer : pendingWillHides_) timer->invalidate();
  pendingWillHides_.clear();
}

double KeyboardProcessState::iPadKeyboardHeight() const {
  onMain_.check(kWhat);
  return iPadKeyboardHeight_;
}

void KeyboardProcessState::setIPadKeyboardHeight(double height) {
  onMain_.check(kWhat);
  iPadKeyboardHeight_ = height;
}

void KeyboardProcessState::reset() {
  cancelPendingWillHides();
  // Back to 0, the value that stands for no stored overlap.
  setIPadKeyboardHeight(0);
}
