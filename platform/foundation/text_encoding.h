// Text encodings for file contents. Text inside the program is UTF-8; these
// convert it to and from the bytes of a file. Conversions are strict: bytes
// that are not valid in the encoding, or text it cannot represent, fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/data.h"

namespace foundation {

enum class StringEncoding {
  ascii,  // 7-bit
  utf8,   // no overlongs, no surrogates, nothing above U+10FFFF
  // Written little-endian without a byte-order mark; on reading a leading mark
  // selects the byte order and is dropped. Unpaired surrogates fail.
  utf16,
};

const char* stringEncodingName(StringEncoding encoding);

// Bytes to UTF-8 text; absent when they do not decode.
std::optional<std::string> decodeText(std::span<const uint8_t> bytes, StringEncoding encoding);
// UTF-16 in a byte order already known (from the start of the file the
// bytes come from): a U+FEFF here is text, not a mark.
std::optional<std::string> decodeUtf16(std::span<const uint8_t> bytes, bool bigEndian);
// The byte order a UTF-16 mark at the start of `bytes` selects: true for
// big-endian, false for little-endian, absent without a mark.
std::optional<bool> utf16ByteOrderMark(std::span<const uint8_t> bytes);

// UTF-8 text to bytes; absent when the text is not valid UTF-8 or the encoding
// cannot represent it.
std::optional<Data> encodeText(std::string_view text, StringEncoding encoding);

// True for ascii and utf8, whose bytes are already the program's text once
// validated: callers can read straight into a string and check it in place.
inline bool bytesAreText(StringEncoding encoding) { return encoding != StringEncoding::utf16; }
// For ascii and utf8: whether `bytes` is valid text in that encoding.
bool isValidText(std::span<const uint8_t> bytes, StringEncoding encoding);

// True when `bytes` is strictly valid UTF-8.
bool isValidUtf8(std::span<const uint8_t> bytes);

}  // namespace foundation
