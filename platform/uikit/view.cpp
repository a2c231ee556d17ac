/*
 * Keeps the view tree and each view's plain state, with a main-thread assertion in the accessors
 * and tree operations. Insertion and removal update both sides of a link: the parent's owning list
 * and the child's weak pointer back. Window lookup, inherited safe-area insets and screen
 * conversion then follow those weak pointers upwards, so their answers depend on where the view is
 * attached at the time of the call.
 */
#include "platform/uikit/view.h"

#include <algorithm>

#include "platform/uikit/main_thread.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace uikit {

View::View(Rect frame) : frame_(frame) {}

Rect View::frame() const {
  UIKIT_ASSERT_MAIN();
  return frame_;
}

void View::setFrame(Rect frame) {
  UIKIT_ASSERT_MAIN();
  frame_ = frame;
}

std::shared_ptr<View> View::superview() const {
  UIKIT_ASSERT_MAIN();
  return superview_.lock();
}

const std::vector<std::shared_ptr<View>>& View::subviews() const {
  UIKIT_ASSERT_MAIN();
  return subviews_;
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubview(view, SIZE_MAX); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) {
  UIKIT_ASSERT_MAIN();
  if (!view || view.get() == this) return;
  // The argument may refer to an element of the old parent's list, which the removal erases, so a
  // copy keeps the view alive.
  auto keep = view;
  keep->removeFromSuperview();
  // Clamped after the removal, so the index counts the list without the view: moving a to index 3
  // in [a, b, c] clamps to 2 and gives [b, c, a].
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<long>(index), keep);
  keep->superview_ = weak_from_this();
}

void View::removeFromSuperview() {
  UIKIT_ASSERT_MAIN();
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& list = parent->subviews_;
  // Erasing may release the last strong reference to this view, so no member is used afterwards.
  list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }), list.end());
}

std::shared_ptr<Window> View::window() const {
  UIKIT_ASSERT_MAIN();
  auto parent = superview_.lock();
  return parent ? parent->window() : nullptr;
}

std::optional<Color> View::backgroundColor() const {
  UIKIT_ASSERT_MAIN();
  return backgroundColor_;
}

void View::setBackgroundColor(std::optional<Color> color) {
  UIKIT_ASSERT_MAIN();
  backgroundColor_ = color;
}

bool View::isHidden() const {
  UIKIT_ASSERT_MAIN();
  return hidden_;
}

void View::setHidden(bool hidden) {
  UIKIT_ASSERT_MAIN();
  hidden_ = hidden;
}

unsigned View::autoresizingMask() const {
  UIKIT_ASSERT_MAIN();
  return autoresizingMask_;
}

void View::setAutoresizingMask(unsigned mask) {
  UIKIT_ASSERT_MAIN();
  autoresizingMask_ = mask;
}

EdgeInsets View::safeAreaInsets() const {
  UIKIT_ASSERT_MAIN();
  if (safeAreaInsets_) return *safeAreaInsets_;
  auto parent = superview_.lock();
  if (!parent) return {};
  // Recurses through the ancestors until one has a set value, overrides this method or has no
  // parent.
  return safeAreaOverlap(frame_, parent->safeAreaInsets(), parent->frame_.size);
}

void View::setSafeAreaInsets(EdgeInsets insets) {
  UIKIT_ASSERT_MAIN();
  safeAreaInsets_ = insets;
}

Rect View::convertToScreen(Rect rect) const {
  UIKIT_ASSERT_MAIN();
  // Windows fill the screen at the origin, so summing the frames up the
  // chain gives screen coordinates.
  std::shared_ptr<const View> current = shared_from_this();
  while (current) {
    rect.origin.x += current->frame_.origin.x;
    rect.origin.y += current->frame_.origin.y;
    current = current->superview_.lock();
  }
  return rect;
}

}  // namespace uikit
