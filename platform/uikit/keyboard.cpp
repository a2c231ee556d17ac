/*
 * Simulates the system keyboard by posting its notifications and remembering the visibility and
 * frame they imply. Will-show and will-hide update the shared state before anything is posted, so
 * an observer that asks isVisible() or frame() gets the new values; the did-notifications leave
 * that state untouched.
 */
#include "platform/uikit/keyboard.h"

#include "platform/foundation/notification_center.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"

namespace uikit {

namespace {
struct KeyboardState {
  bool visible = false;
  Rect frame;
};
KeyboardState& state() {
  static KeyboardState s;
  return s;
}
}  // namespace

const char* keyboardAppearanceName(KeyboardAppearance appearance) {
  switch (appearance) {
    case KeyboardAppearance::defaultAppearance:
      return "default";
    case KeyboardAppearance::dark:
      return "dark";
    case KeyboardAppearance::light:
      return "light";
  }
  // Reached only by a value outside the enum, such as one cast from an arbitrary integer.
  return "unknown";
}

void Keyboard::post(const std::string& name, Rect endFrame, double duration) {
  UIKIT_ASSERT_MAIN();
  auto& s = state();
  if (name == kKeyboardWillShowNotification) {
    s.visible = true;
    s.frame = endFrame;
  } else if (name == kKeyboardWillHideNotification) {
    s.visible = false;
    s.frame = endFrame;
  }
  foundation::Dictionary info{{kKeyboardFrameEndUserInfoKey, endFrame},
                              {kKeyboardAnimationDurationUserInfoKey, duration}};
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The frame change brackets the animation: it comes just before will-show or will-hide, and just
  // after did-show or did-hide, with the same user info.
  if (name == kKeyboardWillShowNotification || name == kKeyboardWillHideNotification)
    center.post(kKeyboardWillChangeFrameNotification, {}, info);
  center.post(name, {}, info);
  if (name == kKeyboardDidShowNotification || name == kKeyboardDidHideNotification)
    center.post(kKeyboardDidChangeFrameNotification, {}, info);
}

Rect Keyboard::frameForHeight(double height) {
  auto screen = Screen::main().bounds();
  // On the default 390 by 844 screen, a height of 300 gives y 544 and width 390.
  return Rect::make(0, screen.height() - height, screen.width(), height);
}

bool Keyboard::isVisible() {
  UIKIT_ASSERT_MAIN();
  return state().visible;
}

Rect Keyboard::frame() {
  UIKIT_ASSERT_MAIN();
  return state().frame;
}

}  // namespace uikit
