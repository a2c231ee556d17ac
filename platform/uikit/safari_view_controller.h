// The in-app browser sheet (SFSafariViewController) of the simulated device:
// the URL it shows, its bar tint, its delegate, and the user's actions on it
// (the initial load finishing, the Done button) that the headless host plays.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/url.h"
#include "platform/uikit/color.h"
#include "platform/uikit/view_controller.h"

namespace uikit {

class SafariViewController;

class SafariViewControllerDelegate {
 public:
  virtual ~SafariViewControllerDelegate() = default;
  virtual void safariViewControllerDidCompleteInitialLoad(SafariViewController&, bool /*didLoadSuccessfully*/) {}
  virtual void safariViewControllerDidFinish(SafariViewController&) {}
};

class SafariViewController : public ViewController {
 public:
  explicit SafariViewController(foundation::URL url) : url_(std::move(url)) {}

  const foundation::URL& url() const { return url_; }
  std::optional<Color> preferredBarTintColor() const { return barTint_; }
  void setPreferredBarTintColor(std::optional<Color> color) { barTint_ = color; }
  // Held weakly, as UIKit delegates are.
  std::shared_ptr<SafariViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<SafariViewControllerDelegate>& d) { delegate_ = d; }

  std::string className() const override { return "SFSafariViewController"; }

  // The page's first load ended, successfully or not. Main queue.
  void completeInitialLoad(bool success);
  // The user tapped Done: the sheet dismisses itself, then tells its
  // delegate. Main queue.
  void tapDone();

 private:
  foundation::URL url_;
  std::optional<Color> barTint_;
  std::weak_ptr<SafariViewControllerDelegate> delegate_;
};

}  // namespace uikit
