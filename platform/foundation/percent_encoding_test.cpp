/*
 * Checks percent encoding and decoding with tables of cases, looped over under a trace that names
 * the failing row. The first test works out the expected text by itself, character by character,
 * then feeds the joined result back through the encoded-form check and strict decoding. The others
 * cover bytes outside printable ASCII, malformed escapes in both decoding modes, and which texts
 * count as encoded.
 */
#include "platform/foundation/percent_encoding.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

using Set = PercentEncodingSet;

TEST(PercentEncodingTest, EachSetKeepsItsOwnCharacters) {
  const std::string allAscii = [] {
    std::string text;
    for (int c = 0x20; c < 0x7F; ++c) text += static_cast<char>(c);
    return text;
  }();
  struct Case {
    Set set;
    std::string kept;  // the printable ASCII that stays as it is
  } cases[] = {
      {Set::urlQueryAllowed, "-._~!$&'()*+,;=:@/?"},
      {Set::urlQueryComponent, "-._~"},
      {Set::urlPathAllowed, "-._~!$&'()*+,;=:@/"},
      {Set::urlPathUnreserved, "-._~/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    std::string encoded;
    for (char ch : allAscii) {
      SCOPED_TRACE(std::string(1, ch));
      bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
      static constexpr char kHex[] = "0123456789ABCDEF";
      // The hex digits are the high and low halves of the byte: '/' is 0x2F, so where it is not
      // kept it becomes "%2F". No set keeps '%', since a bare one would make the joined text
      // ambiguous to decode.
      std::string expected = alnum || c.kept.find(ch) != std::string::npos
                                 ? std::string(1, ch)
                                 : std::string{'%', kHex[(ch >> 4) & 15], kHex[ch & 15]};
      std::string one;
      appendPercentEncoded(one, std::string(1, ch), c.set);
      EXPECT_EQ(one, expected);
      encoded += one;
    }
    EXPECT_TRUE(isPercentEncoded(encoded, c.set));
    EXPECT_EQ(percentDecode(encoded, PercentDecoding::strict), allAscii);
  }
}

TEST(PercentEncodingTest, EncodesBytesInUpperCaseAndChecksUtf8OnlyForNewStrings) {
  struct Case {
    std::string text;
    Set set;
    // Absent when the text is not valid UTF-8: the lone byte 0xFF yields no new string, yet
    // appending still writes "%FF".
    std::optional<std::string> adding;
    std::string appended;
  };
  const std::vector<Case> cases = {
      {"a b/c", Set::urlPathAllowed, "a%20b/c", "a%20b/c"},
      {"a b/c", Set::urlQueryComponent, "a%20b%2Fc", "a%20b%2Fc"},
      {"\xc3\xa9", Set::urlPathUnreserved, "%C3%A9", "%C3%A9"},
      {std::string("\0", 1), Set::urlQueryAllowed, "%00", "%00"},
      {"100%", Set::urlQueryAllowed, "100%25", "100%25"},
      {"\xff", Set::urlPathAllowed, std::nullopt, "%FF"},
      {"", Set::urlQueryAllowed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(addingPercentEncoding(c.text, c.set), c.adding);
    // A non-empty start shows that appending keeps what is already there.
    std::string out = "x:";
    appendPercentEncoded(out, c.text, c.set);
    EXPECT_EQ(out, "x:" + c.appended);
  }
}

TEST(PercentEncodingTest, StrictDecodingRefusesWhatLenientKeepsLiterally) {
  struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // Lenient decoding resumes right after a '%' it cannot use: in "%%41" the first stays and "%41"
  // becomes "A". Output is not decoded again, so "%252F" stops at "%2F".
  const std::vector<Case> cases = {
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"%2e%2E", "..", ".."},
      {"%00", std::string("\0", 1), std::string("\0", 1)},
      {"%C3%A9", "\xc3\xa9", "\xc3\xa9"},
      {"100%", std::nullopt, "100%"},
      {"%4", std::nullopt, "%4"},
      {"%41", "A", "A"},
      {"%zz%41", std::nullopt, "%zzA"},
      {"%%41", std::nullopt, "%A"},
      {"%4g", std::nullopt, "%4g"},
      {"%252F", "%2F", "%2F"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentDecode(c.text, PercentDecoding::strict), c.strict);
    EXPECT_EQ(percentDecode(c.text, PercentDecoding::lenient), c.lenient);
  }
}

TEST(PercentEncodingTest, EncodedFormIsOnlySetBytesAndCompleteEscapes) {
  struct Case {
    const char* text;
    bool encoded;
  } cases[] = {
      {"/a/b%20c", true}, {"", true},    {"/a b", false}, {"%2", false},
      {"%2g", false},     {"%2F", true}, {"a?b", false},  {"%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Escapes alone do not decide: '?' is outside this set, so "a?b" fails without holding a '%'.
    EXPECT_EQ(isPercentEncoded(c.text, Set::urlPathAllowed), c.encoded);
  }
}

}  // namespace
}  // namespace foundation
