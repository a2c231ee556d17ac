// Helpers the bridge runtime offers plugins: colour text, base64 or data-URL
// payloads, and the diagnostic log.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/color.h"

// "#RRGGBB" or "#RRGGBBAA" (hex digits in either case) to a colour; absent
// for anything else.
std::optional<uikit::Color> parseHexColor(std::string_view text);

// Plain base64, or a "data:" URL whose parameters end in ";base64"; strict.
// Absent when the text is neither.
std::optional<std::vector<uint8_t>> decodeBase64OrDataUrl(std::string_view text);

// Writes the items joined by single spaces, then a line break, to the log.
void hostLog(std::initializer_list<std::string_view> items);
