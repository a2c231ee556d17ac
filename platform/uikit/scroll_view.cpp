/*
 * Holds the scroll state as plain stored values. Programmatic and user scrolling both end in
 * setContentOffset, the one setter here that calls out to the delegate.
 */
#include "platform/uikit/scroll_view.h"

#include "platform/uikit/main_thread.h"

namespace uikit {

EdgeInsets ScrollView::contentInset() const {
  UIKIT_ASSERT_MAIN();
  return contentInset_;
}

void ScrollView::setContentInset(EdgeInsets insets) {
  UIKIT_ASSERT_MAIN();
  contentInset_ = insets;
}

Point ScrollView::contentOffset() const {
  UIKIT_ASSERT_MAIN();
  return contentOffset_;
}

void ScrollView::setContentOffset(Point offset) {
  UIKIT_ASSERT_MAIN();
  // An equal offset stops here, so a delegate that sets the same offset again from its callback
  // does not recurse.
  if (offset == contentOffset_) return;
  contentOffset_ = offset;
  // The locked pointer keeps the delegate alive during the call, even if the callback replaces it.
  if (auto d = delegate_.lock()) d->scrollViewDidScroll(*this);
}

bool ScrollView::isScrollEnabled() const {
  UIKIT_ASSERT_MAIN();
  return scrollEnabled_;
}

void ScrollView::setScrollEnabled(bool enabled) {
  UIKIT_ASSERT_MAIN();
  scrollEnabled_ = enabled;
}

std::shared_ptr<ScrollViewDelegate> ScrollView::delegate() const {
  UIKIT_ASSERT_MAIN();
  return delegate_.lock();
}

void ScrollView::setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate) {
  UIKIT_ASSERT_MAIN();
  delegate_ = delegate;
}

void ScrollView::userScroll(Point offset) {
  UIKIT_ASSERT_MAIN();
  if (!scrollEnabled_) return;
  setContentOffset(offset);
}

}  // namespace uikit
