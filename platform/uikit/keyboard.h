// The on-screen keyboard as the system reports it: the four keyboard
// notifications with their end frame and animation duration, the keyboard
// appearances, and the simulated keyboard's visibility, which posting the
// notifications keeps up to date. Main queue only.
#pragma once

#include <string>

#include "platform/uikit/geometry.h"

namespace uikit {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
// userInfo keys: a Rect in screen coordinates, and seconds as a double.
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";

// UIKeyboardAppearance raw values.
enum class KeyboardAppearance : int { defaultAppearance = 0, dark = 1, light = 2 };
const char* keyboardAppearanceName(KeyboardAppearance appearance);

class Keyboard {
 public:
  // Posts `name` (one of the four show/hide notifications) from the system,
  // with the end frame and duration in its user info. Will-show and
  // will-change-frame are posted together, as the system does.
  static void post(const std::string& name, Rect endFrame, double duration);
  // Where the keyboard will be once shown with `height`: along the bottom
  // of the main screen.
  static Rect frameForHeight(double height);
  // True between a will-show and the next will-hide.
  static bool isVisible();
  static Rect frame();
};

}  // namespace uikit
