// A view in the UI model: frame, superview, subviews, background colour,
// hidden flag, autoresizing mask and safe-area insets. Touched on the main
// queue only. Parents own their subviews; a view knows its parent weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/color.h"
#include "platform/uikit/geometry.h"

namespace uikit {

enum AutoresizingMask : unsigned {
  autoresizingNone = 0,
  flexibleLeftMargin = 1 << 0,
  flexibleWidth = 1 << 1,
  flexibleRightMargin = 1 << 2,
  flexibleTopMargin = 1 << 3,
  flexibleHeight = 1 << 4,
  flexibleBottomMargin = 1 << 5,
};

class Window;

class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View() = default;

  Rect frame() const;
  void setFrame(Rect frame);
  Rect bounds() const { return Rect{{0, 0}, frame().size}; }

  std::shared_ptr<View> superview() const;
  const std::vector<std::shared_ptr<View>>& subviews() const;
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubview(const std::shared_ptr<View>& view, size_t index);
  void removeFromSuperview();
  // The window this view is in, if any.
  virtual std::shared_ptr<Window> window() const;

  std::optional<Color> backgroundColor() const;
  void setBackgroundColor(std::optional<Color> color);
  bool isHidden() const;
  void setHidden(bool hidden);
  unsigned autoresizingMask() const;
  void setAutoresizingMask(unsigned mask);
  // The part of the view under its superview's unsafe edges, worked out
  // from the frames as the system lays them out; a value set here stands
  // in for that (a view shown on its own).
  virtual EdgeInsets safeAreaInsets() const;
  void setSafeAreaInsets(EdgeInsets insets);

  // Converts a rectangle in this view's coordinates to screen coordinates.
  Rect convertToScreen(Rect rect) const;

  // A short type name for inspection ("View", "WKWebView", ...).
  virtual std::string className() const { return "UIView"; }

 protected:
  const std::optional<EdgeInsets>& setSafeAreaInsetsValue() const { return safeAreaInsets_; }

 private:
  Rect frame_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::optional<Color> backgroundColor_;
  bool hidden_ = false;
  unsigned autoresizingMask_ = autoresizingNone;
  std::optional<EdgeInsets> safeAreaInsets_;
};

}  // namespace uikit
