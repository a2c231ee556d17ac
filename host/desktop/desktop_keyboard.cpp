/*
 * Turns the page's focus reports into keyboard notifications and editing state on the model web
 * view. A focus report shows the keyboard at once, while a blur only schedules a hide that the
 * next report cancels. Hiding goes through the web view's endEditing, and the will-hide
 * notification that follows is what marks the keyboard as down, whoever asked for it. A generation
 * counter drops did-show tasks that a later hide or turn has made stale.
 */
#include "host/desktop/desktop_keyboard.h"

#include <cstdio>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"
#include "platform/webkit/web_view.h"

double DesktopKeyboard::panelHeight() { return uikit::Device::profile().keyboardHeight; }

std::string revealFocusScript(double visibleBottom) {
  char bottom[32];
  std::snprintf(bottom, sizeof bottom, "%.3f", visibleBottom);
  // After the browser's own scrollIntoView, which knows nothing of the keyboard, the script
  // scrolls by what is still covered. With bottom 500 and a field from 520 to 560 it scrolls
  // min(512, 68) = 68, so the field ends at 492, 8 above the keyboard. For a field taller than the
  // space the first term wins and its top stays in view.
  return std::string("(function (bottom) {\n") +
         "  var e = document.activeElement;\n"
         "  if (!e || e === document.body || !(e.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(e.tagName)))\n"
         "    return 'none';\n"
         "  bottom = Math.min(bottom, window.innerHeight);\n"
         "  var r = e.getBoundingClientRect();\n"
         "  if (r.top >= 0 && r.bottom <= bottom) return 'visible';\n"
         "  e.scrollIntoView({ block: 'nearest', inline: 'nearest' });\n"
         "  r = e.getBoundingClientRect();\n"
         "  var margin = 8;\n"
         "  if (r.bottom > bottom) window.scrollBy(0, Math.min(r.top - margin, r.bottom - bottom + margin));\n"
         "  else if (r.top < 0) window.scrollBy(0, r.top - margin);\n"
         "  return 'scrolled';\n"
         "})(" +
         bottom + ")";
}

DesktopKeyboard::DesktopKeyboard(std::function<std::shared_ptr<webkit::WebView>()> webView,
                                 std::function<void()> blurPage)
    : webView_(std::move(webView)), blurPage_(std::move(blurPage)) {
  std::weak_ptr<bool> alive = alive_;
  foundation::NotificationCenter::defaultCenter().addObserver(static_cast<const void*>(this),
                                                              uikit::kKeyboardWillHideNotification, nullptr,
                                                              [this, alive](const foundation::Notification&) {
                                                                if (!alive.lock()) return;
                                                                onMain_.check("DesktopKeyboard will-hide");
                                                                keyboardWillHide();
                                                              });
}

DesktopKeyboard::~DesktopKeyboard() {
  pendingHide_.cancel();
  foundation::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
}

void DesktopKeyboard::pageFocusChanged(bool editable) {
  UIKIT_ASSERT_MAIN();
  onMain_.check("DesktopKeyboard::pageFocusChanged");
  // Any new report replaces the pending hide, so focus that returns within kBlurDebounce leaves
  // the keyboard up.
  pendingHide_.cancel();
  pendingHide_ = {};
  if (editable) return show();
  if (!shown_) return;
  std::weak_ptr<bool> alive = alive_;
  pendingHide_ = dispatch::mainQueue().asyncAfter(kBlurDebounce, [this, alive] {
    if (!alive.lock()) return;
    onMain_.check("DesktopKeyboard hide");
    hide();
  });
}

void DesktopKeyboard::show() {
  if (shown_) return;
  auto web = webView_ ? webView_() : nullptr;
  // shown_ is still false here, so a later focus report tries again.
  if (!web) return;
  shown_ = true;
  unsigned generation = ++generation_;
  web->beginEditing();
  slideUp(generation);
}

void DesktopKeyboard::screenChanged() {
  onMain_.check("DesktopKeyboard::screenChanged");
  if (!shown_ || !webView_ || !webView_()) return;
  // The new generation drops a did-show still waiting with the old height; shown_ stays true
  // throughout.
  slideUp(++generation_);
}

// Will-show with the panel's frame now, did-show once the slide is over.
void DesktopKeyboard::slideUp(unsigned generation) {
  auto frame = uikit::Keyboard::frameForHeight(panelHeight());
  uikit::Keyboard::post(uikit::kKeyboardWillShowNotification, frame, kAnimationDuration);
  std::weak_ptr<bool> alive = alive_;
  // No handle is kept for this task, so the destructor cannot cancel it; the expired alive token
  // is what stops it then.
  dispatch::mainQueue().asyncAfter(kAnimationDuration, [this, alive, generation, frame] {
    if (!alive.lock()) return;
    onMain_.check("DesktopKeyboard did-show");
    // A hide during the slide drops the did-show.
    if (generation != generation_ || !shown_) return;
    uikit::Keyboard::post(uikit::kKeyboardDidShowNotification, frame, kAnimationDuration);
  });
}

void DesktopKeyboard::hide() {
  if (!shown_) return;
  auto web = webView_ ? webView_() : nullptr;
  // Tells keyboardWillHide, which runs inside endEditing, that the page has already lost its focus
  // and needs no blur.
  hidingOurselves_ = true;
  // The web view resigns its field: will-hide now, did-hide after the slide.
  bool resigned = web && web->endEditing(true);
  hidingOurselves_ = false;
  // Nothing resigned means no will-hide to clear the flag, and a flag left set would make show()
  // ignore the next focus.
  if (!resigned) shown_ = false;
}

void DesktopKeyboard::keyboardWillHide() {
  if (!shown_) return;
  // Cleared before blurPage_ runs, so the blur the page then reports finds the keyboard down and
  // schedules nothing.
  shown_ = false;
  ++generation_;
  // Native code took the keyboard down (the Keyboard plugin's "hide"): the
  // page's field gives up its focus too, as on the device.
  if (!hidingOurselves_ && blurPage_) blurPage_();
}
