/*
 * Pins down the strictness of the conversions with tables of short byte sequences, each named in
 * the failure trace. The UTF-8 table runs in both directions, while the UTF-16 table covers
 * reading, with separate checks for writing. Absent results are told apart from empty text, so
 * empty input must succeed.
 */
#include "platform/foundation/text_encoding.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

// Takes ints so that character literals and values above 0x7F can share one list without narrowing
// errors.
Data bytes(std::initializer_list<int> values) {
  Data out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(TextEncodingTest, Utf8IsStrict) {
  struct Case {
    const char* name;
    Data input;
    bool valid;
  } cases[] = {
      {"ascii", bytes({'a', 'b'}), true},
      {"two-byte", bytes({0xC3, 0xA9}), true},
      {"four-byte max", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"overlong two-byte", bytes({0xC0, 0x80}), false},
      {"overlong three-byte", bytes({0xE0, 0x80, 0x80}), false},
      {"surrogate", bytes({0xED, 0xA0, 0x80}), false},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"truncated", bytes({'a', 0xE2, 0x82}), false},
      {"lone continuation", bytes({0x80}), false},
      {"invalid lead byte", bytes({0xFF}), false},
      {"long ascii then fault", [] {
         // Forty bytes are exactly five eight-byte words, so the fault, a lead byte with nothing
         // after it, sits just past the fast path.
         Data d(40, 'x');
         d.push_back(0xC3);
         return d;
       }(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.input, StringEncoding::utf8).has_value(), c.valid);
    // Encoding UTF-8 to UTF-8 is validation only, so the same bytes must get the same verdict in
    // both directions.
    std::string text(c.input.begin(), c.input.end());
    EXPECT_EQ(encodeText(text, StringEncoding::utf8).has_value(), c.valid);
  }
}

TEST(TextEncodingTest, AsciiIsSevenBit) {
  EXPECT_EQ(decodeText(bytes({'o', 'k'}), StringEncoding::ascii), "ok");
  EXPECT_FALSE(decodeText(bytes({'o', 0x80}), StringEncoding::ascii));
  EXPECT_FALSE(encodeText("caf\xC3\xA9", StringEncoding::ascii));
}

TEST(TextEncodingTest, Utf16ReadsEitherMarkAndWritesLittleEndianWithoutOne) {
  struct Case {
    const char* name;
    Data input;
    std::optional<std::string> text;
  } cases[] = {
      {"little-endian, no mark", bytes({'h', 0, 0xE9, 0}), "h\xC3\xA9"},
      {"little-endian mark", bytes({0xFF, 0xFE, 'h', 0}), "h"},
      {"big-endian mark", bytes({0xFE, 0xFF, 0, 'h', 0, 0xE9}), "h\xC3\xA9"},
      {"surrogate pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"unpaired high", bytes({0x3D, 0xD8, 'a', 0}), std::nullopt},
      {"unpaired low", bytes({0x00, 0xDE}), std::nullopt},
      {"high at end", bytes({0x3D, 0xD8}), std::nullopt},
      {"odd length", bytes({'a', 0, 'b'}), std::nullopt},
      {"empty", bytes({}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.input, StringEncoding::utf16), c.text);
  }
  EXPECT_EQ(encodeText("h\xC3\xA9\xF0\x9F\x98\x80", StringEncoding::utf16),
            bytes({'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));
  // These bytes have the shape of UTF-8 but spell the surrogate 0xD800, so the text itself is
  // invalid.
  EXPECT_FALSE(encodeText("\xED\xA0\x80", StringEncoding::utf16));
}

}  // namespace
}  // namespace foundation
