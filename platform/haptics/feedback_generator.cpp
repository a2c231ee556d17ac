/*
 * Turns each trigger into one PlaybackLog entry, after asserting that it runs on the main thread.
 */
#include "platform/haptics/feedback_generator.h"

#include "platform/uikit/main_thread.h"

namespace haptics {

void FeedbackGenerator::prepare() {
  UIKIT_ASSERT_MAIN();
  ++prepareCount_;
}

void ImpactFeedbackGenerator::impactOccurred() {
  UIKIT_ASSERT_MAIN();
  // The style number has meaning only together with kind: 1 is medium here but warning in a
  // notification entry.
  PlaybackLog::shared().record({.kind = PlayedKind::impact, .style = static_cast<int>(style_), .time = playbackTime()});
}

void NotificationFeedbackGenerator::notificationOccurred(NotificationFeedbackType type) {
  UIKIT_ASSERT_MAIN();
  PlaybackLog::shared().record(
      {.kind = PlayedKind::notification, .style = static_cast<int>(type), .time = playbackTime()});
}

void SelectionFeedbackGenerator::selectionChanged() {
  UIKIT_ASSERT_MAIN();
  PlaybackLog::shared().record({.kind = PlayedKind::selection, .time = playbackTime()});
}

}  // namespace haptics
