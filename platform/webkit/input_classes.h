// The web view's internal input classes, registered with the class runtime:
// the legacy browser view and the content view provide the form accessory
// view above the keyboard; the content view (once given one) and the text
// input traits provide the keyboard appearance. The keyboard asks them
// through the runtime, so replacing their methods changes what it shows for
// every web view of the process.
#pragma once

#include <memory>

#include "platform/uikit/view.h"

namespace webkit {

inline constexpr const char* kInputAccessoryViewSelector = "inputAccessoryView";
inline constexpr const char* kKeyboardAppearanceSelector = "keyboardAppearance";

// Implementation signatures of the two selectors; `self` is the web view.
using InputAccessoryViewFn = std::shared_ptr<uikit::View>(const void* self);
using KeyboardAppearanceFn = int(const void* self);

// Registers the classes with their original methods, once per process.
void registerInputClasses();

// The bar with previous, next and done that sits above the keyboard.
class FormAccessoryView : public uikit::View {
 public:
  using View::View;
  std::string className() const override { return "WKFormAccessoryView"; }
};

}  // namespace webkit
