#include "platform/uikit/view_controller.h"

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/log.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"

namespace uikit {

std::shared_ptr<View> ViewController::loadView() { return std::make_shared<View>(Screen::main().bounds()); }

std::shared_ptr<View> ViewController::view() {
  UIKIT_ASSERT_MAIN();
  if (!view_) {
    view_ = loadView();
    viewDidLoad();
  }
  return view_;
}

void ViewController::present(const std::shared_ptr<ViewController>& controller, bool /*animated*/,
                             std::function<void()> completion) {
  UIKIT_ASSERT_MAIN();
  if (!controller) return;
  if (presented_) {
    // UIKit refuses a second presentation and never calls the completion.
    foundation::systemLog("Attempt to present " + controller->className() + " on " + className() +
                          " which is already presenting " + presented_->className());
    return;
  }
  if (controller->presenting_.lock()) {
    foundation::systemLog("Application tried to present modally a view controller that is already being presented");
    return;
  }
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  if (completion) dispatch::mainQueue().async(std::move(completion));
}

void ViewController::dismiss(bool /*animated*/, std::function<void()> completion) {
  UIKIT_ASSERT_MAIN();
  if (presented_) {
    // Dismissing a controller also dismisses everything it presents.
    auto child = presented_;
    presented_.reset();
    for (auto c = child; c; c = c->presented_) c->presenting_.reset();
  } else if (auto parent = presenting_.lock()) {
    parent->dismiss(false, std::move(completion));
    return;
  }
  if (completion) dispatch::mainQueue().async(std::move(completion));
}

std::shared_ptr<ViewController> ViewController::detachPresented() {
  UIKIT_ASSERT_MAIN();
  auto child = presented_;
  presented_.reset();
  if (child) child->presenting_.reset();
  return child;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  UIKIT_ASSERT_MAIN();
  return presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
  UIKIT_ASSERT_MAIN();
  return presenting_.lock();
}

ModalPresentationStyle ViewController::modalPresentationStyle() const { return style_; }
void ViewController::setModalPresentationStyle(ModalPresentationStyle style) { style_ = style; }
std::shared_ptr<PopoverPresentationController> ViewController::popoverPresentationController() {
  if (style_ != ModalPresentationStyle::popover) return nullptr;
  if (!popover_) popover_ = std::make_shared<PopoverPresentationController>();
  return popover_;
}

Size ViewController::preferredContentSize() const { return preferredContentSize_; }
void ViewController::setPreferredContentSize(Size size) { preferredContentSize_ = size; }

}  // namespace uikit
