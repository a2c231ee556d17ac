// The desktop's on-screen keyboard: brings the simulated keyboard up when an
// editable element of the page takes focus and down when focus leaves it,
// posting the four keyboard notifications as the device does. Focus leaving
// is debounced, so moving from one field to the next keeps the keyboard up.
// Owned by the desktop host; main thread only. Free of GTK.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/queue.h"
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
  bool isShown() const { return shown_; }
  // The device turned while the keyboard is up: it comes up again at the
  // height it has the new way round, as the device's does.
  void screenChanged();

 private:
  void show();
  void slideUp(unsigned generation);
  void hide();
  void keyboardWillHide();

  std::function<std::shared_ptr<webkit::WebView>()> webView_;
  std::function<void()> blurPage_;
  dispatch::TaskHandle pendingHide_;
  bool shown_ = false;
  bool hidingOurselves_ = false;
  unsigned generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
