#include "platform/uikit/safari_view_controller.h"

#include "platform/uikit/main_thread.h"

namespace uikit {

void SafariViewController::completeInitialLoad(bool success) {
  UIKIT_ASSERT_MAIN();
  if (auto d = delegate()) d->safariViewControllerDidCompleteInitialLoad(*this, success);
}

void SafariViewController::tapDone() {
  UIKIT_ASSERT_MAIN();
  // Keeps this controller alive through its own dismissal and the callback.
  auto self = shared_from_this();
  if (auto presenter = presentingViewController()) presenter->dismiss(true, nullptr);
  if (auto d = delegate()) d->safariViewControllerDidFinish(*this);
}

}  // namespace uikit
