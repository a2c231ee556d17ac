/*
 * Converts between file bytes and the program's UTF-8 text, giving up on the whole input at the
 * first fault instead of substituting characters. ASCII and UTF-8 are only validated and then
 * copied unchanged, while UTF-16 is rebuilt one code point at a time. The same strict decoder
 * serves UTF-8 validation and UTF-16 writing, so both accept exactly the same text. No state is
 * kept between calls.
 */
#include "platform/foundation/text_encoding.h"

#include <cstring>

namespace foundation {

namespace {

std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Does no checking: surrogates or values above 0x10FFFF would be encoded as they stand, so the
// caller must have ruled them out. For example 0xE9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one strictly valid sequence at `i`; false on any fault.
bool nextCodePoint(std::span<const uint8_t> b, size_t& i, uint32_t& cp) {
  // The caller must ensure `i` is inside the span. `i` moves only on success, so after a fault it
  // still marks the start of the bad sequence.
  uint8_t c = b[i];
  if (c < 0x80) {
    cp = c;
    i += 1;
    return true;
  }
  size_t len;
  uint32_t min;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + len > b.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    uint8_t cc = b[i + k];
    if ((cc & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: 0xE2 0x82 0xAC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Catches what the byte ranges let through: 0xE0 0x80 0x80 gives 0, below the minimum 0x800;
  // 0xED 0xA0 0x80 gives the surrogate 0xD800; 0xF4 0x90 0x80 0x80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

bool isAscii(std::span<const uint8_t> b) {
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t word;
    // memcpy allows any alignment, and as the mask is the same in every byte the machine's byte
    // order does not matter.
    std::memcpy(&word, b.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < b.size(); ++i)
    if (b[i] & 0x80) return false;
  return true;
}

}  // namespace

const char* stringEncodingName(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ascii:
      return "ascii";
    case StringEncoding::utf8:
      return "utf8";
    case StringEncoding::utf16:
      return "utf16";
  }
  return "";
}

bool isValidUtf8(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size()) {
    // Fast path over ASCII runs, eight bytes at a time.
    while (i + 8 <= b.size()) {
      uint64_t word;
      std::memcpy(&word, b.data() + i, 8);
      // A high bit is no fault here, since it may begin a valid sequence. The decoder below takes
      // one code point, then the fast path is tried again.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= b.size()) break;
    uint32_t cp;
    if (!nextCodePoint(b, i, cp)) return false;
  }
  return true;
}

bool isValidText(std::span<const uint8_t> bytes, StringEncoding encoding) {
  // Anything but ascii is checked as UTF-8, so utf16 must not be passed in; bytesAreText tells the
  // two cases apart.
  return encoding == StringEncoding::ascii ? isAscii(bytes) : isValidUtf8(bytes);
}

std::optional<std::string> decodeText(std::span<const uint8_t> bytes, StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ascii:
      if (!isAscii(bytes)) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    case StringEncoding::utf8:
      if (!isValidUtf8(bytes)) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    case StringEncoding::utf16: {
      auto mark = utf16ByteOrderMark(bytes);
      // Without a mark the bytes are read as little-endian. A mark with nothing after it decodes
      // to empty text, not to a failure.
      return decodeUtf16(mark ? bytes.subspan(2) : bytes, mark.value_or(false));
    }
  }
  return std::nullopt;
}

std::optional<bool> utf16ByteOrderMark(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return false;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return true;
  return std::nullopt;
}

std::optional<std::string> decodeUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
  // The even length is also what lets unit() read the byte at `at + 1` without a bounds check.
  if (bytes.size() % 2 != 0) return std::nullopt;
  auto unit = [&](size_t at) -> uint32_t {
    return bigEndian ? (bytes[at] << 8 | bytes[at + 1]) : (bytes[at + 1] << 8 | bytes[at]);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  size_t i = 0;
  while (i < bytes.size()) {
    uint32_t u = unit(i);
    i += 2;
    // A low surrogate is consumed together with its high one below, so one met here has no
    // partner.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i >= bytes.size()) return std::nullopt;
      uint32_t low = unit(i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 2;
      // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, u);
  }
  return out;
}

std::optional<Data> encodeText(std::string_view text, StringEncoding encoding) {
  auto b = asBytes(text);
  switch (encoding) {
    case StringEncoding::ascii:
      if (!isAscii(b)) return std::nullopt;
      return Data(b.begin(), b.end());
    case StringEncoding::utf8:
      if (!isValidUtf8(b)) return std::nullopt;
      return Data(b.begin(), b.end());
    case StringEncoding::utf16: {
      Data out;
      // Enough for any text: sequences of one to three bytes become two bytes, and those of four
      // become four.
      out.reserve(text.size() * 2);
      auto put = [&](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
      };
      size_t i = 0;
      while (i < b.size()) {
        uint32_t cp;
        if (!nextCodePoint(b, i, cp)) return std::nullopt;
        if (cp >= 0x10000) {
          cp -= 0x10000;
          put(0xD800 + (cp >> 10));
          put(0xDC00 + (cp & 0x3FF));
        } else {
          // The decoder refuses surrogates, so a single unit can never be mistaken for half of a
          // pair.
          put(cp);
        }
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace foundation
