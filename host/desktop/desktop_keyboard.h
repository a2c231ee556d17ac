// The desktop's on-screen keyboard: brings the simulated keyboard up when an
// editable element of the page takes focus and down when focus leaves it,
// posting the four keyboard notifications as the device does. Focus leaving
// is debounced, so moving from one field to the next keeps the keyboard up.
// Owned by the desktop host; main thread only, which it checks. Free of GTK.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/uikit/geometry.h"

namespace webkit {
class WebView;
}

// A script for the page: when its focused editable element is not wholly
// within the top `visibleBottom` CSS pixels of the view (the part the
// keyboard leaves), scrolls it there, as the device does for a field the
// keyboard covers; an element already in view is left where it is. Answers
// "visible", "scrolled" or "none".
std::string revealFocusScript(double visibleBottom);

class DesktopKeyboard {
 public:
  // How long the keyboard slides, and how long focus may be away before the
  // keyboard goes down.
  static constexpr double kAnimationDuration = 0.25;
  static constexpr double kBlurDebounce = 0.15;
  // The panel's height on the current device and orientation.
  static double panelHeight();

  // `webView` finds the page's model web view (null once gone); `blurPage`
  // runs a script in the page that takes focus off its field (used when
  // native code hides the keyboard).
  DesktopKeyboard(std::function<std::shared_ptr<webkit::WebView>()> webView, std::function<void()> blurPage);
  ~DesktopKeyboard();
  DesktopKeyboard(const DesktopKeyboard&) = delete;
  DesktopKeyboard& operator=(const DesktopKeyboard&) = delete;

  // The page reports that focus entered (true) or left (false) an editable element.
  void pageFocusChanged(bool editable);
  // True while this keyboard is up (from its will-show to its will-hide).
  bool isShown() const {
    onMain_.check("DesktopKeyboard::isShown");
    return shown_;
  }
  // The device turned while the keyboard is up: it comes up again at the
  // height it has the new way round, as the device's does.
  void screenChanged();

 private:
  void show() REQUIRES(onMain_);
  void slideUp(unsigned generation) REQUIRES(onMain_);
  void hide() REQUIRES(onMain_);
  void keyboardWillHide() REQUIRES(onMain_);

  std::function<std::shared_ptr<webkit::WebView>()> webView_;
  std::function<void()> blurPage_;
  dispatch::QueueChecker onMain_;
  dispatch::TaskHandle pendingHide_ GUARDED_BY(onMain_);
  bool shown_ GUARDED_BY(onMain_) = false;
  bool hidingOurselves_ GUARDED_BY(onMain_) = false;
  unsigned generation_ GUARDED_BY(onMain_) = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
