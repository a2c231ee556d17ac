/*
 * Models modal presentation as a chain in which presented_ owns the next controller and
 * presenting_ points back weakly. present, dismiss and detachPresented change the links at once,
 * but completions and viewDidDisappear are queued on the main queue, so they see the finished
 * state.
 */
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
    // Stored before viewDidLoad runs, so an override that calls view() gets this view instead of
    // loading another.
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
  // The controller may be presented by someone else, and a second presenter would break the single
  // back link. The completion is dropped here too.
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
    // Clears the back links only. The presented_ links below child must survive for
    // notifyDisappeared, which follows them: when A presents B and B presents C, A's dismiss tells
    // B, then C.
    for (auto c = child; c; c = c->presented_) c->presenting_.reset();
    // Queued ahead of the completion, and the main queue keeps that order.
    notifyDisappeared(child);
  } else if (auto parent = presenting_.lock()) {
    // The parent presents this controller, so it takes the first branch and queues the completion
    // itself; the return prevents a second pass over it.
    parent->dismiss(false, std::move(completion));
    return;
  }
  if (completion) dispatch::mainQueue().async(std::move(completion));
}

void ViewController::notifyDisappeared(const std::shared_ptr<ViewController>& first) {
  // The removed controllers stay alive until told, as UIKit keeps them
  // through the dismissal animation.
  std::vector<std::shared_ptr<ViewController>> gone;
  for (auto c = first; c; c = c->presented_) gone.push_back(c);
  // Reached with a null first when detachPresented finds nothing presented.
  if (gone.empty()) return;
  dispatch::mainQueue().async([gone = std::move(gone)] {
    for (const auto& c : gone) c->viewDidDisappear(true);
  });
}

// Calls no delegate and takes no completion. The result is null when nothing was presented.
std::shared_ptr<ViewController> ViewController::detachPresented() {
  UIKIT_ASSERT_MAIN();
  auto child = presented_;
  presented_.reset();
  if (child) child->presenting_.reset();
  notifyDisappeared(child);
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
  // Kept when the style changes: another style hides it, and a return to popover gives back the
  // same object with its settings.
  if (!popover_) popover_ = std::make_shared<PopoverPresentationController>();
  return popover_;
}

Size ViewController::preferredContentSize() const { return preferredContentSize_; }
void ViewController::setPreferredContentSize(Size size) { preferredContentSize_ = size; }

}  // namespace uikit
