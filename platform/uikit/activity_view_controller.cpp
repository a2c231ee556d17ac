/*
 * Ends a share sheet with a single report to its completion handler, by whichever route comes
 * first: finish() with an outcome, or viewDidDisappear() without one. Both check and set finished_
 * before calling runHandler(), so the later route finds the flag set and does nothing.
 */
#include "platform/uikit/activity_view_controller.h"

#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"

namespace uikit {

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items,
                                               std::vector<std::string> applicationActivities)
    : items_(std::move(items)), applicationActivities_(std::move(applicationActivities)) {
  if (Device::idiom() == UserInterfaceIdiom::pad) setModalPresentationStyle(ModalPresentationStyle::popover);
}

std::optional<std::string> ActivityViewController::subject() const {
  auto it = values_.find("subject");
  if (it == values_.end()) return std::nullopt;
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a subject
  // stored as a const char* reads back as absent.
  const auto* text = std::any_cast<std::string>(&it->second);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool ActivityViewController::finish(std::optional<std::string> activityType, bool completed,
                                    std::optional<foundation::Error> error) {
  UIKIT_ASSERT_MAIN();
  if (finished_) return false;
  // Set before the dismissal starts, or viewDidDisappear() would report a cancel ahead of the real
  // outcome.
  finished_ = true;
  auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
  auto after = [self, activityType = std::move(activityType), completed, error = std::move(error)] {
    self->runHandler(activityType, completed, error);
  };
  if (auto presenter = presentingViewController()) {
    presenter->dismiss(true, std::move(after));
  } else {
    // With no presenter there is nothing to wait for, so the handler runs before finish() returns.
    after();
  }
  return true;
}

void ActivityViewController::viewDidDisappear(bool) {
  // Taken off screen without an outcome (its presenter went away): cancelled.
  if (finished_) return;
  finished_ = true;
  runHandler(std::nullopt, false, std::nullopt);
}

void ActivityViewController::runHandler(const std::optional<std::string>& activityType, bool completed,
                                        const std::optional<foundation::Error>& error) {
  // Released once run: it holds the caller's state.
  auto handler = std::move(handler_);
  // A moved-from std::function has an unspecified value; the explicit null makes
  // hasCompletionHandler() false.
  handler_ = nullptr;
  if (handler) handler(activityType, completed, {}, error);
}

}  // namespace uikit
