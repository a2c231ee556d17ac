#include "plugins/keyboard/keyboard_layout.h"

#include <climits>
#include <cmath>

int truncatedKeyboardHeight(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

KeyboardLayout keyboardLayout(const KeyboardLayoutInput& in) {
  KeyboardLayout out;
  out.frameShortened = in.frameShortened;
  const uikit::Point origin = in.webViewOrigin.value_or(uikit::Point{});
  // Leaving native mode gives the web view its full frame back.
  if (in.mode != KeyboardResize::native && in.frameShortened && in.webViewOrigin) {
    out.webViewFrames.push_back(
        uikit::Rect::make(origin.x, origin.y, in.windowWidth - origin.x, in.windowHeight - origin.y));
    out.frameShortened = false;
  }
  auto resize = [&](const char* element) {
    out.element = element;
    out.elementPadding = in.paddingBottom;
    out.elementScreenHeight = truncatedKeyboardHeight(in.windowHeight);
  };
  switch (in.mode) {
    case KeyboardResize::native:
      if (in.webViewOrigin) {
        out.webViewFrames.push_back(uikit::Rect::make(origin.x, origin.y, in.windowWidth - origin.x,
                                                      in.windowHeight - origin.y - in.paddingBottom));
        out.frameShortened = in.paddingBottom > 0;
      }
      break;
    case KeyboardResize::yarel:
      resize("document.querySelector('yrl-app')");
      break;
    case KeyboardResize::body:
      resize("document.body");
      break;
    case KeyboardResize::none:
      break;
  }
  return out;
}
