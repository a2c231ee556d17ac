/*
 * Drives a web view with posted keyboard notifications on a virtual main queue. The tests cover
 * the inset it gives its scroll view, the answers it gets from the class runtime, and the order of
 * the hide notifications when editing ends.
 */
#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/runtime/class_runtime.h"
#include "platform/uikit/keyboard.h"
#include "platform/webkit/input_classes.h"
#include "platform/webkit/web_view.h"
#include "tests/support/virtual_main.h"

namespace {

TEST(WebViewKeyboard, AdjustsItselfUntilRemovedAsObserver) {
  testing_support::VirtualMain main;
  auto view = std::make_shared<webkit::WebView>(uikit::Rect::make(0, 0, 390, 844));
  uikit::Keyboard::post(uikit::kKeyboardWillShowNotification, uikit::Rect::make(0, 544, 390, 300), 0.25);
  // The view's bottom edge is at 844 and the keyboard's top at 544, so 300 is covered.
  EXPECT_EQ(view->scrollView()->contentInset().bottom, 300);
  EXPECT_EQ(view->keyboardAdjustments(), 2);  // will-change-frame and will-show

  auto& center = foundation::NotificationCenter::defaultCenter();
  // These are the four names the constructor observes.
  for (const char* name : {uikit::kKeyboardWillHideNotification, uikit::kKeyboardWillShowNotification,
                           uikit::kKeyboardWillChangeFrameNotification, uikit::kKeyboardDidChangeFrameNotification})
    center.removeObserver(static_cast<const void*>(view.get()), name, nullptr);
  uikit::Keyboard::post(uikit::kKeyboardWillHideNotification, uikit::Rect::make(0, 844, 390, 300), 0.25);
  // A view still observing would have set the inset to 0 on will-hide.
  EXPECT_EQ(view->scrollView()->contentInset().bottom, 300);
  EXPECT_EQ(view->keyboardAdjustments(), 2);
}

TEST(WebViewKeyboard, KeyboardAsksTheInputClasses) {
  testing_support::VirtualMain main;
  // Constructing the view registers the input classes, which the getClass call below relies on.
  auto view = std::make_shared<webkit::WebView>();
  ASSERT_NE(view->inputAccessoryView(), nullptr);
  EXPECT_EQ(view->inputAccessoryView()->className(), "WKFormAccessoryView");
  // WKContentView has no appearance method yet, so UITextInputTraits answers. This has to be
  // checked before the method is added, since the registration lasts for the whole process.
  EXPECT_EQ(view->keyboardAppearance(), uikit::KeyboardAppearance::defaultAppearance);
  // The content view's own appearance wins over the traits'.
  ASSERT_TRUE(runtime::addMethod(
      runtime::getClass("WKContentView"), webkit::kKeyboardAppearanceSelector,
      runtime::implementationWithBlock<webkit::KeyboardAppearanceFn>([](const void*) { return 1; })));
  // The added method returns 1, which keyboardAppearance maps to dark.
  EXPECT_EQ(view->keyboardAppearance(), uikit::KeyboardAppearance::dark);
}

TEST(WebViewKeyboard, EndEditingHidesAVisibleKeyboard) {
  testing_support::VirtualMain main;
  auto view = std::make_shared<webkit::WebView>();
  std::vector<std::string> seen;
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto token1 =
      center.addObserver(uikit::kKeyboardWillHideNotification, nullptr, std::shared_ptr<dispatch::DispatchQueue>(),
                         [&](const foundation::Notification& n) { seen.push_back(n.name); });
  auto token2 =
      center.addObserver(uikit::kKeyboardDidHideNotification, nullptr, std::shared_ptr<dispatch::DispatchQueue>(),
                         [&](const foundation::Notification& n) { seen.push_back(n.name); });
  EXPECT_FALSE(view->endEditing(true));  // nothing focused: no hide
  view->beginEditing();
  // beginEditing only sets a flag. The keyboard has to be posted as shown, because endEditing
  // sends the hide notifications only while it is visible.
  uikit::Keyboard::post(uikit::kKeyboardWillShowNotification, uikit::Keyboard::frameForHeight(300), 0.25);
  EXPECT_TRUE(view->endEditing(true));
  EXPECT_FALSE(view->isEditing());
  // Will-hide arrives inside endEditing, while did-hide is still waiting on the queue.
  EXPECT_EQ(seen, std::vector<std::string>{uikit::kKeyboardWillHideNotification});
  // Matches the 0.25 delay that endEditing gives did-hide.
  main.advance(0.25);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(uikit::Keyboard::isVisible());
  // The observers capture seen by reference, so they must be gone before it is destroyed.
  center.removeObserver(token1);
  center.removeObserver(token2);
}

}  // namespace
