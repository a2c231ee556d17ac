/*
 * Parses hex colour text, decodes base64 given plainly or in a data URL, and joins items into one
 * log line; both parsers report bad input as an empty optional.
 */
#include "plugin/bridge_helpers.h"

#include "platform/foundation/log.h"
#include "plugin/base64.h"

std::optional<uikit::Color> parseHexColor(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  uint32_t alpha = 255;
  // "#00ff0080" gives 0x00ff0080: the low byte, 128, becomes the alpha, and the shift leaves
  // 0x00ff00, laid out as in the six-digit form.
  if (text.size() == 9) {
    alpha = value & 0xFF;
    value >>= 8;
  }
  return uikit::Color::rgba(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
                            alpha / 255.0);
}

std::optional<std::vector<uint8_t>> decodeBase64OrDataUrl(std::string_view text) {
  if (text.starts_with("data:")) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    // The "data:" prefix holds no comma, so comma is at least 5 and the subtraction cannot wrap.
    auto header = text.substr(5, comma - 5);
    if (!header.ends_with(";base64")) return std::nullopt;
    return base64Decode(text.substr(comma + 1));
  }
  return base64Decode(text);
}

void hostLog(std::initializer_list<std::string_view> items) {
  std::string line;
  bool first = true;
  for (auto item : items) {
    if (!first) line += ' ';
    line += item;
    first = false;
  }
  line += '\n';
  foundation::systemLog(line);
}
