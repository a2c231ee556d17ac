// Prepares one in-app browser sheet at a time for a web URL and turns the
// sheet's delegate callbacks into BrowserEvents for one handler. Owned by
// TRVBrowserPlugin; it presents and dismisses nothing itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/url.h"
#include "platform/uikit/color.h"
#include "platform/uikit/safari_view_controller.h"
#include "platform/uikit/view_controller.h"

enum class BrowserEvent : int { loaded = 0, finished = 1 };

// The case for a raw value; absent for anything but 0 and 1.
std::optional<BrowserEvent> browserEventFromRawValue(int rawValue);

class Browser : public uikit::SafariViewControllerDelegate,
                public uikit::PresentationControllerDelegate,
                public std::enable_shared_from_this<Browser> {
 public:
  using EventHandler = std::function<void(BrowserEvent)>;

  // False when a sheet is already prepared or the URL's scheme is not http
  // or https (any case). Any thread; the popover delegate is set on the main
  // queue.
  bool prepare(const foundation::URL& url, std::optional<uikit::Color> tint,
               uikit::ModalPresentationStyle modalPresentation);
  // Forgets the prepared sheet without dismissing it or raising an event.
  void cleanup();
  std::shared_ptr<uikit::ViewController> viewController() const;

  EventHandler browserEventDidOccur() const;
  void setBrowserEventDidOccur(EventHandler handler);

  // SafariViewControllerDelegate
  void safariViewControllerDidCompleteInitialLoad(uikit::SafariViewController& controller,
                                                  bool didLoadSuccessfully) override;
  void safariViewControllerDidFinish(uikit::SafariViewController& controller) override;
  // PresentationControllerDelegate
  void presentationControllerDidDismiss(uikit::ViewController& controller) override;
  void popoverPresentationControllerDidDismissPopover(uikit::ViewController& controller) override;

 private:
  void raise(BrowserEvent event);
  void finish();

  // prepare runs on the bridge's call thread while callbacks run on the main
  // queue, so both fields are guarded; the handler runs outside the lock.
  mutable dispatch::Mutex mutex_;
  std::shared_ptr<uikit::SafariViewController> safariViewController_ GUARDED_BY(mutex_);
  EventHandler browserEventDidOccur_ GUARDED_BY(mutex_);
};
