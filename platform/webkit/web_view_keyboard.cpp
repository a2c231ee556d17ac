// The web view's side of the keyboard: its own keyboard observation, field
// focus and the simulated keyboard's questions to the input classes.
#include <algorithm>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/class_runtime.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"
#include "platform/webkit/input_classes.h"
#include "platform/webkit/web_view.h"

namespace webkit {

namespace {
constexpr const char* kObservedNotifications[] = {
    uikit::kKeyboardWillHideNotification, uikit::kKeyboardWillShowNotification,
    uikit::kKeyboardWillChangeFrameNotification, uikit::kKeyboardDidChangeFrameNotification};
// The keyboard hides with the system's standard animation.
constexpr double kHideDuration = 0.25;
}  // namespace

WebView::WebView(uikit::Rect frame) : View(frame), scrollView_(std::make_shared<uikit::ScrollView>(bounds())) {
  registerInputClasses();
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const char* name : kObservedNotifications) {
    // Selector-style with this view as observer; removed in the destructor.
    center.addObserver(static_cast<const void*>(this), name, nullptr,
                       [this](const foundation::Notification& n) { adjustToKeyboard(n.name, n.userInfo); });
  }
}

WebView::~WebView() { foundation::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this)); }

void WebView::adjustToKeyboard(const std::string& name, const foundation::Dictionary& info) {
  ++keyboardAdjustments_;
  // Keeps the content scrollable above the keyboard, as the web view does
  // while it handles the keyboard itself.
  auto insets = scrollView_->contentInset();
  if (name == uikit::kKeyboardWillHideNotification) {
    insets.bottom = 0;
  } else if (name == uikit::kKeyboardWillShowNotification || name == uikit::kKeyboardWillChangeFrameNotification) {
    auto it = info.find(uikit::kKeyboardFrameEndUserInfoKey);
    const auto* end = it == info.end() ? nullptr : std::any_cast<uikit::Rect>(&it->second);
    if (!end) return;
    auto mine = convertToScreen(bounds());
    insets.bottom = std::max(0.0, mine.maxY() - end->minY());
  }
  scrollView_->setContentInset(insets);
}

void WebView::beginEditing() {
  UIKIT_ASSERT_MAIN();
  editing_ = true;
}

bool WebView::isEditing() const {
  UIKIT_ASSERT_MAIN();
  return editing_;
}

bool WebView::endEditing(bool /*force*/) {
  UIKIT_ASSERT_MAIN();
  if (!editing_) return false;
  editing_ = false;
  if (uikit::Keyboard::isVisible()) {
    auto gone = uikit::Keyboard::frame();
    gone.origin.y = uikit::Screen::main().bounds().height();
    uikit::Keyboard::post(uikit::kKeyboardWillHideNotification, gone, kHideDuration);
    // Did-hide follows once the keyboard has slid away.
    dispatch::mainQueue().asyncAfter(
        kHideDuration, [gone] { uikit::Keyboard::post(uikit::kKeyboardDidHideNotification, gone, kHideDuration); });
  }
  return true;
}

std::shared_ptr<uikit::View> WebView::inputAccessoryView() const {
  auto view = runtime::send<std::shared_ptr<uikit::View>>("WKContentView", kInputAccessoryViewSelector,
                                                          static_cast<const void*>(this));
  return view.value_or(nullptr);
}

uikit::KeyboardAppearance WebView::keyboardAppearance() const {
  // The focused content view answers when it has the method; otherwise the
  // text input traits do.
  const void* self = static_cast<const void*>(this);
  auto value = runtime::send<int>("WKContentView", kKeyboardAppearanceSelector, self);
  if (!value) value = runtime::send<int>("UITextInputTraits", kKeyboardAppearanceSelector, self);
  int raw = value.value_or(0);
  if (raw == 1) return uikit::KeyboardAppearance::dark;
  if (raw == 2) return uikit::KeyboardAppearance::light;
  return uikit::KeyboardAppearance::defaultAppearance;
}

int WebView::keyboardAdjustments() const {
  UIKIT_ASSERT_MAIN();
  return keyboardAdjustments_;
}

}  // namespace webkit
