// Colour texts from the page: parseHexColor against a plain reading of its
// two forms, and the keyboard's CSS colour reading, which must always give
// a colour with components and never trip the sanitizers on huge numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "plugin/bridge_helpers.h"
#include "plugins/keyboard/keyboard_plugin.h"

using fuzzing::check;

namespace {

std::optional<uikit::RGBA> referenceHex(std::string_view text) {
  if (!text.starts_with('#') || (text.size() != 7 && text.size() != 9)) return std::nullopt;
  unsigned channel[4] = {0, 0, 0, 255};
  for (size_t i = 1; i < text.size(); i += 2) {
    unsigned v = 0;
    for (char c : text.substr(i, 2)) {
      int d = std::isxdigit(static_cast<unsigned char>(c)) ? (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10) : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    channel[i / 2] = v;
  }
  return uikit::RGBA{channel[0] / 255.0, channel[1] / 255.0, channel[2] / 255.0, channel[3] / 255.0};
}

bool near(double a, double b) { return std::fabs(a - b) < 1e-9; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  auto hex = parseHexColor(text);
  auto expected = referenceHex(text);
  check(hex.has_value() == expected.has_value(), "parseHexColor accepts differently from the two hex forms");
  if (hex) {
    check(hex->components().has_value(), "a hex colour without components");
    const auto& c = *hex->components();
    check(near(c.red, expected->red) && near(c.green, expected->green) && near(c.blue, expected->blue) &&
              near(c.alpha, expected->alpha),
          "parseHexColor components");
  }

  auto css = KeyboardPlugin::colorFromCssColorString(text);
  check(css.components().has_value(), "a CSS colour without components");
  return 0;
}
