// A colour. Most colours have red, green, blue and alpha components; a
// pattern-like colour has none, so anything that reports components must be
// ready for their absence.
#pragma once

#include <optional>

namespace uikit {

struct RGBA {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const RGBA&) const = default;
};

class Color {
 public:
  static Color rgba(double r, double g, double b, double a = 1.0) { return Color(RGBA{r, g, b, a}); }
  static Color black() { return rgba(0, 0, 0, 1); }
  static Color white() { return rgba(1, 1, 1, 1); }
  static Color clear() { return rgba(0, 0, 0, 0); }
  // A colour that cannot give its components (an image pattern, say).
  static Color withoutComponents() { return Color(std::nullopt); }

  const std::optional<RGBA>& components() const { return components_; }
  bool operator==(const Color&) const = default;

 private:
  explicit Color(std::optional<RGBA> c) : components_(c) {}
  std::optional<RGBA> components_;
};

}  // namespace uikit
