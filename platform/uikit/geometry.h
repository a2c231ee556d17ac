// Points, sizes, rectangles and edge insets in points, as UIKit has them.
#pragma once

namespace uikit {

// Plain value types for layout, compared member by member with exact doubles. A Rect stores an
// origin and a size and derives its far edges: make(10, 20, 30, 40) has maxX() 40 and maxY() 60.
// Negative sizes are not normalised, so maxX() can fall below minX().
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  static Rect make(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

}  // namespace uikit
