// The three UIKit feedback generators of the simulated device. Each plays by
// recording into the PlaybackLog; main queue only, as on the device.
#pragma once

#include "platform/haptics/playback_log.h"

namespace haptics {

// UIImpactFeedbackGenerator styles and UINotificationFeedbackGenerator types,
// with their raw values.
enum class ImpactFeedbackStyle : int { light = 0, medium = 1, heavy = 2 };
enum class NotificationFeedbackType : int { success = 0, warning = 1, error = 2 };

class FeedbackGenerator {
 public:
  virtual ~FeedbackGenerator() = default;
  // Readies the hardware to cut latency; plays nothing.
  void prepare();
  int prepareCount() const { return prepareCount_; }

 private:
  int prepareCount_ = 0;
};

class ImpactFeedbackGenerator : public FeedbackGenerator {
 public:
  explicit ImpactFeedbackGenerator(ImpactFeedbackStyle style) : style_(style) {}
  void impactOccurred();
  ImpactFeedbackStyle style() const { return style_; }

 private:
  ImpactFeedbackStyle style_;
};

class NotificationFeedbackGenerator : public FeedbackGenerator {
 public:
  void notificationOccurred(NotificationFeedbackType type);
};

class SelectionFeedbackGenerator : public FeedbackGenerator {
 public:
  void selectionChanged();
};

}  // namespace haptics
