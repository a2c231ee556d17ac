// Wraps the device's feedback generators and haptic engine; holds the
// generator of the current selection series. Owned by HapticsPlugin; used on
// the main queue only, which every method checks.
#pragma once

#include <memory>

#include "platform/dispatch/queue_checker.h"
#include "platform/haptics/feedback_generator.h"

class Haptics {
 public:
  void impact(haptics::ImpactFeedbackStyle style);
  void notification(haptics::NotificationFeedbackType type);
  void selectionStart();
  void selectionChanged();
  void selectionEnd();
  // The system vibrate sound, which has no length.
  void vibrate();
  // A continuous full-strength haptic of `duration` seconds, or the vibrate
  // sound when the hardware cannot play it.
  void vibrate(double duration);

  std::shared_ptr<haptics::SelectionFeedbackGenerator> selectionFeedbackGenerator;

 private:
  dispatch::QueueChecker onMain_;
};
