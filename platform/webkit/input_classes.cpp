/*
 * Registers the input classes and their default methods with the class runtime. This happens once
 * however many web views are constructed, so a method replaced later is not reset by the next web
 * view.
 */
#include "platform/webkit/input_classes.h"

#include <mutex>

#include "platform/runtime/class_runtime.h"
#include "platform/uikit/keyboard.h"

namespace webkit {

void registerInputClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* uiView = runtime::registerClass("UIView");
    // One implementation serves both classes below and builds a new view on each call.
    auto accessory = runtime::implementationWithBlock<InputAccessoryViewFn>(
        [](const void*) -> std::shared_ptr<uikit::View> { return std::make_shared<FormAccessoryView>(); });
    auto* browserView = runtime::registerClass("UIWebBrowserView", uiView);
    runtime::addMethod(browserView, kInputAccessoryViewSelector, accessory);
    // The content view has no appearance of its own: it follows the traits.
    auto* contentView = runtime::registerClass("WKContentView", uiView);
    runtime::addMethod(contentView, kInputAccessoryViewSelector, accessory);
    auto* traits = runtime::registerClass("UITextInputTraits");
    // WebView::keyboardAppearance falls back to this while WKContentView has no such method.
    runtime::addMethod(traits, kKeyboardAppearanceSelector,
                       runtime::implementationWithBlock<KeyboardAppearanceFn>(
                           [](const void*) { return static_cast<int>(uikit::KeyboardAppearance::defaultAppearance); }));
  });
}

}  // namespace webkit
