// A view controller: its lazily loaded view, modal presentation and dismissal
// with completions, and the presented chain. Completions run on a later turn
// of the main queue, as after the device's animation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uikit/geometry.h"
#include "platform/uikit/view.h"

namespace uikit {

enum class ModalPresentationStyle : int {
  fullScreen = 0,
  pageSheet = 1,
  formSheet = 2,
  currentContext = 3,
  custom = 4,
  overFullScreen = 5,
  overCurrentContext = 6,
  popover = 7,
  automatic = -2,
};

class ViewController;

// Callbacks of a presentation the user ends without a dismissal request.
class PresentationControllerDelegate {
 public:
  virtual ~PresentationControllerDelegate() = default;
  virtual void presentationControllerDidDismiss(ViewController&) {}
  virtual void popoverPresentationControllerDidDismissPopover(ViewController&) {}
};

enum PopoverArrowDirection : unsigned { arrowNone = 0, arrowUp = 1, arrowDown = 2, arrowLeft = 4, arrowRight = 8,
                                        arrowAny = 15 };

// Where a popover points. Exists for controllers with the popover style.
class PopoverPresentationController {
 public:
  std::shared_ptr<View> sourceView() const { return sourceView_.lock(); }
  void setSourceView(const std::shared_ptr<View>& view) { sourceView_ = view; }
  Rect sourceRect() const { return sourceRect_; }
  void setSourceRect(Rect rect) { sourceRect_ = rect; }
  unsigned permittedArrowDirections() const { return arrows_; }
  void setPermittedArrowDirections(unsigned arrows) { arrows_ = arrows; }
  std::shared_ptr<PresentationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<PresentationControllerDelegate>& d) { delegate_ = d; }

 private:
  std::weak_ptr<View> sourceView_;
  Rect sourceRect_;
  unsigned arrows_ = arrowAny;
  std::weak_ptr<PresentationControllerDelegate> delegate_;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController() = default;

  // Loads the view on first use (loadView, then viewDidLoad).
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }

  void present(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion);
  // Dismisses what this controller presents (or this controller, when it is
  // presented and presents nothing). The completion runs even when nothing
  // was presented.
  void dismiss(bool animated, std::function<void()> completion);

  std::shared_ptr<ViewController> presentedViewController() const;
  std::shared_ptr<ViewController> presentingViewController() const;

  ModalPresentationStyle modalPresentationStyle() const;
  void setModalPresentationStyle(ModalPresentationStyle style);
  // Present only while the style is popover; created on first use.
  std::shared_ptr<PopoverPresentationController> popoverPresentationController();
  // The delegate told when the user dismisses this controller's presentation.
  std::shared_ptr<PresentationControllerDelegate> presentationDelegate() const { return presentationDelegate_.lock(); }
  void setPresentationDelegate(const std::shared_ptr<PresentationControllerDelegate>& d) { presentationDelegate_ = d; }
  Size preferredContentSize() const;
  void setPreferredContentSize(Size size);

  // Lifecycle hooks the window and host call.
  virtual void viewDidLoad() {}
  virtual void viewDidAppear(bool /*animated*/) {}
  // Runs on a later main-queue turn after this controller left the presented
  // chain (a dismissal, or the user's swipe), before the dismissal's completion.
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillTransitionToSize(Size /*size*/) {}

  virtual std::string className() const { return "UIViewController"; }

  // Whether the status bar hides while this controller is the key window's root.
  virtual bool prefersStatusBarHidden() const { return false; }

  // Removes the presented controller as the user's swipe does, without a
  // dismissal request; returns it.
  std::shared_ptr<ViewController> detachPresented();

 protected:
  virtual std::shared_ptr<View> loadView();

 private:
  // Schedules viewDidDisappear for `first` and what it presents.
  static void notifyDisappeared(const std::shared_ptr<ViewController>& first);

 private:
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle style_ = ModalPresentationStyle::automatic;
  Size preferredContentSize_;
  std::shared_ptr<PopoverPresentationController> popover_;
  std::weak_ptr<PresentationControllerDelegate> presentationDelegate_;
};

}  // namespace uikit
