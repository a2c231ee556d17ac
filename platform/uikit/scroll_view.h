// A scroll view: content inset, content offset, the scrolling-enabled flag
// and a weakly held delegate told after every change of the offset. Main
// queue only.
#pragma once

#include <memory>

#include "platform/uikit/view.h"

namespace uikit {

class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
};

class ScrollView : public View {
 public:
  using View::View;
  std::string className() const override { return "UIScrollView"; }

  EdgeInsets contentInset() const;
  void setContentInset(EdgeInsets insets);
  Point contentOffset() const;
  // Tells the delegate when the offset actually changes.
  void setContentOffset(Point offset);
  bool isScrollEnabled() const;
  void setScrollEnabled(bool enabled);
  std::shared_ptr<ScrollViewDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ScrollViewDelegate>& delegate);

  // The user drags the content to `offset`; nothing moves while scrolling
  // is off (programmatic offsets still do).
  void userScroll(Point offset);

 private:
  EdgeInsets contentInset_;
  Point contentOffset_;
  bool scrollEnabled_ = true;
  std::weak_ptr<ScrollViewDelegate> delegate_;
};

}  // namespace uikit
