// The system share sheet (UIActivityViewController) of the simulated device:
// its items, key-value settings such as "subject", its completion handler,
// and on pad its popover. The user's outcome (an activity, a cancel, an
// error) is played by the headless host. The handler runs exactly once:
// a sheet dismissed by anyone before an outcome counts as cancelled.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/uikit/view_controller.h"

namespace uikit {

using ActivityItem = std::variant<std::string, foundation::URL>;

// (activity type or absent, completed, returned items, error or absent)
using ActivityCompletionHandler =
    std::function<void(const std::optional<std::string>& activityType, bool completed,
                       const std::vector<std::any>& returnedItems, const std::optional<foundation::Error>& error)>;

class ActivityViewController : public ViewController {
 public:
  // Main queue: the style follows the device (a popover on pad).
  ActivityViewController(std::vector<ActivityItem> items, std::vector<std::string> applicationActivities);

  const std::vector<ActivityItem>& activityItems() const { return items_; }
  // Key-value coding setter; "subject" is the one that matters.
  void setValue(std::any value, const std::string& key) { values_[key] = std::move(value); }
  std::optional<std::string> subject() const;
  void setCompletionWithItemsHandler(ActivityCompletionHandler handler) { handler_ = std::move(handler); }
  bool hasCompletionHandler() const { return handler_ != nullptr; }

  std::string className() const override { return "UIActivityViewController"; }

  // The user's outcome: the sheet dismisses itself, then the handler runs
  // after the dismissal. False when an outcome was already given. Main queue.
  bool finish(std::optional<std::string> activityType, bool completed, std::optional<foundation::Error> error);
  bool isFinished() const { return finished_; }

  void viewDidDisappear(bool animated) override;

 private:
  void runHandler(const std::optional<std::string>& activityType, bool completed,
                  const std::optional<foundation::Error>& error);

  std::vector<ActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  foundation::Dictionary values_;
  ActivityCompletionHandler handler_;
  bool finished_ = false;
};

}  // namespace uikit
