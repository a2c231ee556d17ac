/*
 * Runs tables of input and expected result through the colour parser and the base64 or data-URL
 * decoder, where an empty optional stands for refused text.
 */
#include "plugin/bridge_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseHexColor, AcceptsOnlySixOrEightDigits) {
  struct Row {
    const char* text;
    std::optional<uikit::RGBA> expected;
  };
  // "#FF00000" has seven digits and fails on length alone, while "#GG0000" has the right length
  // and fails on its first digit.
  const Row rows[] = {
      {"#FF0000", uikit::RGBA{1, 0, 0, 1}},
      {"#00ff0080", uikit::RGBA{0, 1, 0, 128 / 255.0}},
      {"#000000", uikit::RGBA{0, 0, 0, 1}},
      {"FF0000", std::nullopt},
      {"#FFF", std::nullopt},
      {"#GG0000", std::nullopt},
      {"#FF00000", std::nullopt},
      {"", std::nullopt},
      {"red", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto color = parseHexColor(row.text);
    ASSERT_EQ(color.has_value(), row.expected.has_value());
    if (color) {
      EXPECT_EQ(*color->components(), *row.expected);
    }
  }
}

TEST(DecodeBase64OrDataUrl, PlainAndDataUrls) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"aGVsbG8=", "hello"},
      {"", ""},
      {"data:text/plain;base64,aGVsbG8=", "hello"},
      {"data:;base64,aGk=", "hi"},
      {"data:text/plain,hello", std::nullopt},
      {"data:text/plain;base64", std::nullopt},
      {"aGVsbG8", std::nullopt},
      {"aGVs bG8=", std::nullopt},
      {"not base64!", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto bytes = decodeBase64OrDataUrl(row.text);
    // Presence must match first: a mismatch ends the test before the contents are read, and empty
    // text must yield a present, empty result.
    ASSERT_EQ(bytes.has_value(), row.bytes.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *row.bytes);
    }
  }
}

}  // namespace
