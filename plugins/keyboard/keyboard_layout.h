// What a resize mode does to the page for a keyboard padding, worked out
// from the geometry alone so each case can be checked without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/geometry.h"

enum class KeyboardResize : unsigned { none = 0, native = 1, body = 2, yarel = 3 };

// Truncates toward zero; heights outside int range (bad input) saturate.
int truncatedKeyboardHeight(double value);

struct KeyboardLayoutInput {
  KeyboardResize mode = KeyboardResize::none;
  int32_t paddingBottom = 0;
  // Native mode shortened the web view's frame on an earlier layout.
  bool frameShortened = false;
  // The web view's origin, when there is a web view.
  std::optional<uikit::Point> webViewOrigin;
  double windowWidth = 0, windowHeight = 0;
};

struct KeyboardLayout {
  // The web view frames to set, in order.
  std::vector<uikit::Rect> webViewFrames;
  bool frameShortened = false;
  // The element whose height the page sets, with the padding and the screen
  // height it is given; empty when the mode sets none.
  std::optional<std::string> element;
  int elementPadding = 0;
  int elementScreenHeight = 0;
  bool operator==(const KeyboardLayout&) const = default;
};

KeyboardLayout keyboardLayout(const KeyboardLayoutInput& in);
