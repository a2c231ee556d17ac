#include "plugins/keyboard/keyboard_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

using uikit::Point;
using uikit::Rect;

constexpr const char* kYarel = "document.querySelector('yrl-app')";
constexpr const char* kBody = "document.body";

TEST(KeyboardLayout, EachModeForTheKeyboardAndTheWebView) {
  const std::optional<Point> top = Point{0, 0};
  const std::optional<Point> inset = Point{10, 24};
  const std::optional<Point> noView;
  struct Case {
    const char* name;
    KeyboardLayoutInput in;
    KeyboardLayout out;
  } cases[] = {
      {"native shortens by the padding",
       {KeyboardResize::native, 291, false, top, 390, 844},
       {{Rect::make(0, 0, 390, 553)}, true, std::nullopt, 0, 0}},
      {"native keeps the origin",
       {KeyboardResize::native, 300, false, inset, 390, 844},
       {{Rect::make(10, 24, 380, 520)}, true, std::nullopt, 0, 0}},
      {"native without padding gives the full frame",
       {KeyboardResize::native, 0, true, inset, 390, 844},
       {{Rect::make(10, 24, 380, 820)}, false, std::nullopt, 0, 0}},
      {"native without a web view sets nothing",
       {KeyboardResize::native, 291, true, noView, 390, 844},
       {{}, true, std::nullopt, 0, 0}},
      {"none leaves the page", {KeyboardResize::none, 291, false, top, 390, 844}, {{}, false, std::nullopt, 0, 0}},
      {"none after native restores the frame",
       {KeyboardResize::none, 291, true, inset, 390, 844},
       {{Rect::make(10, 24, 380, 820)}, false, std::nullopt, 0, 0}},
      {"none after native without a web view",
       {KeyboardResize::none, 291, true, noView, 390, 844},
       {{}, true, std::nullopt, 0, 0}},
      {"body sizes the body", {KeyboardResize::body, 291, false, top, 390, 844}, {{}, false, kBody, 291, 844}},
      {"body after native restores, then sizes",
       {KeyboardResize::body, 291, true, top, 390, 844},
       {{Rect::make(0, 0, 390, 844)}, false, kBody, 291, 844}},
      {"yarel sizes the app element",
       {KeyboardResize::yarel, 0, false, top, 768, 1024.75},
       {{}, false, kYarel, 0, 1024}},
      {"yarel without a web view still sizes",
       {KeyboardResize::yarel, 120, false, noView, 390, 844},
       {{}, false, kYarel, 120, 844}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyboardLayout(c.in), c.out);
  }
}

TEST(KeyboardLayout, HeightsTruncateTowardZeroAndSaturate) {
  struct Case {
    double value;
    int expected;
  } cases[] = {{291.9, 291},
               {-3.7, -3},
               {0, 0},
               {std::nan(""), 0},
               {1e20, INT_MAX},
               {-1e20, INT_MIN},
               {std::numeric_limits<double>::infinity(), INT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(truncatedKeyboardHeight(c.value), c.expected);
  }
}

}  // namespace
