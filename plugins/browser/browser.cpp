#include "plugins/browser/browser.h"

#include <string>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/http_syntax.h"

std::optional<BrowserEvent> browserEventFromRawValue(int rawValue) {
  switch (rawValue) {
    case 0:
      return BrowserEvent::loaded;
    case 1:
      return BrowserEvent::finished;
    default:
      return std::nullopt;
  }
}

bool Browser::prepare(const foundation::URL& url, std::optional<uikit::Color> tint,
                      uikit::ModalPresentationStyle modalPresentation) {
  dispatch::MutexLock lock(mutex_);
  if (safariViewController_) return false;
  if (!url.hasScheme()) return false;
  if (!foundation::isHttpScheme(url.scheme())) return false;

  auto controller = std::make_shared<uikit::SafariViewController>(url);
  controller->setDelegate(shared_from_this());
  if (tint) controller->setPreferredBarTintColor(tint);
  controller->setModalPresentationStyle(modalPresentation);
  if (modalPresentation == uikit::ModalPresentationStyle::popover) {
    std::weak_ptr<Browser> weak = weak_from_this();
    dispatch::mainQueue().async([weak, controller] {
      auto self = weak.lock();
      if (!self) return;
      if (auto popover = controller->popoverPresentationController()) popover->setDelegate(self);
    });
  }
  safariViewController_ = std::move(controller);
  return true;
}

void Browser::cleanup() {
  std::shared_ptr<uikit::SafariViewController> released;
  dispatch::MutexLock lock(mutex_);
  released.swap(safariViewController_);
}

std::shared_ptr<uikit::ViewController> Browser::viewController() const {
  dispatch::MutexLock lock(mutex_);
  return safariViewController_;
}

Browser::EventHandler Browser::browserEventDidOccur() const {
  dispatch::MutexLock lock(mutex_);
  return browserEventDidOccur_;
}

void Browser::setBrowserEventDidOccur(EventHandler handler) {
  dispatch::MutexLock lock(mutex_);
  browserEventDidOccur_ = std::move(handler);
}

void Browser::raise(BrowserEvent event) {
  // Works on a copy fetched under the lock, so the handler may call viewController or cleanup,
  // which lock the same non-recursive mutex.
  if (auto handler = browserEventDidOccur()) handler(event);
}

void Browser::finish() {
  // Keeps this Browser alive should the handler drop its owner.
  auto self = shared_from_this();
  // Raised before the slot is emptied, so the handler can still read the sheet, but a prepare made
  // from inside it is refused.
  raise(BrowserEvent::finished);
  cleanup();
}

void Browser::safariViewControllerDidCompleteInitialLoad(uikit::SafariViewController&, bool) {
  raise(BrowserEvent::loaded);
}

void Browser::safariViewControllerDidFinish(uikit::SafariViewController&) { finish(); }

void Browser::presentationControllerDidDismiss(uikit::ViewController&) { finish(); }

void Browser::popoverPresentationControllerDidDismissPopover(uikit::ViewController&) { finish(); }
