/*
 * Checks the base64 encoder and decoder against fixed vectors, a slow independent encoder and
 * malformed text. Each Base64Test case runs once per CodePath: through the public functions, which
 * choose a codec by CPU, and through the scalar and AVX2 functions called directly. CodePath gives
 * them the same encode and decode shape, so one test body serves all. The plain tests at the end
 * cover appending, clearing on failure and data URLs.
 */
#include "plugin/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plugin/bridge_helpers.h"

namespace {

// Bit-at-a-time reference, deliberately unlike the table and SIMD code.
std::string referenceEncode(const std::vector<uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  // After the loop 0, 2 or 4 bits are left, and they are filled up with zeros on the right. For
  // "f" (0x66) the loop emits 25, 'Z'; the remaining bits 10 become 100000, which is 32, 'g', and
  // two '=' follow.
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The public entry points, and each code path on its own.
struct CodePath {
  enum Kind { publicApi, scalar, avx2 };
  const char* name;
  Kind kind;
  bool simd() const { return kind == avx2; }
  std::string encode(const std::vector<uint8_t>& bytes) const {
    if (kind == publicApi) return base64Encode(bytes.data(), bytes.size());
    std::string out(base64EncodedSize(bytes.size()), '\0');
    (simd() ? base64_detail::encodeAvx2 : base64_detail::encodeScalar)(bytes.data(), bytes.size(), out.data());
    return out;
  }
  std::optional<std::vector<uint8_t>> decode(std::string_view text) const {
    if (kind == publicApi) return base64Decode(text);
    // Room for the largest possible result; padding makes the real count up to two smaller, so the
    // vector is cut to n afterwards.
    std::vector<uint8_t> out(text.size() / 4 * 3);
    auto n = (simd() ? base64_detail::decodeAvx2 : base64_detail::decodeScalar)(text, out.data());
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
  }
};

class Base64Test : public testing::TestWithParam<CodePath> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no AVX2 code path is entered on a CPU
    // that lacks it.
    if (GetParam().simd() && !base64_detail::avx2Available()) GTEST_SKIP() << "no AVX2 on this CPU";
  }
  const CodePath& path() const { return GetParam(); }
};

TEST_P(Base64Test, KnownVectors) {
  struct Case {
    std::string_view plain, encoded;
  };
  // The 27-byte sentence encodes to 36 characters, just enough for one 32-character AVX2 decode
  // step with a group left over. The zero bytes need an explicit length because a string_view
  // built from a plain literal ends at the first NUL.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xff\xfe", "///+"},
      {"\xfb\xef\xbe", "++++"},
      {std::string_view("\0\0\0\0", 4), "AAAAAA=="},
      {"Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encoded));
    EXPECT_EQ(path().encode(bytesOf(c.plain)), c.encoded);
    auto decoded = path().decode(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytesOf(c.plain));
  }
}

TEST_P(Base64Test, RandomRoundTripsMatchReference) {
  std::mt19937 rng(42);
  std::vector<size_t> sizes;
  // Every size up to 300 covers all three padding cases and both sides of the 28-byte and
  // 36-character limits at which the AVX2 loops hand over to the scalar code.
  for (size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4096u + 7, 100000u}) sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    auto bytes = randomBytes(rng, n);
    auto encoded = path().encode(bytes);
    ASSERT_EQ(encoded, referenceEncode(bytes));
    auto decoded = path().decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(*decoded, bytes);
  }
}

TEST_P(Base64Test, EveryCharacterValueAtEveryLanePosition) {
  // A long valid text puts each probe inside the vector loop, at each of the
  // 32 lane positions, so every lookup-table entry is exercised.
  std::mt19937 rng(7);
  auto bytes = randomBytes(rng, 96);
  const std::string valid = referenceEncode(bytes);  // 128 characters, no padding
  const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool inAlphabet = alphabet.find(c) != std::string::npos;
    // The AVX2 decoder takes 32 characters per step, so positions 32 to 63 are exactly its second
    // step.
    for (size_t pos = 32; pos < 64; ++pos) {
      std::string text = valid;
      text[pos] = c;
      auto decoded = path().decode(text);
      if (!inAlphabet) {
        ASSERT_FALSE(decoded.has_value()) << "value " << value << " at " << pos;
        continue;
      }
      ASSERT_TRUE(decoded.has_value()) << "value " << value << " at " << pos;
      // Every group is full, so each character carries six data bits and a wrongly decoded value
      // would show up on re-encoding.
      ASSERT_EQ(path().encode(*decoded), text) << "value " << value << " at " << pos;
    }
  }
}

TEST_P(Base64Test, RejectsMalformedText) {
  // In "Zh==", 'h' is 33, binary 100001, and its low four bits lie past the single encoded byte.
  // In "Zm9=", '9' is 61, binary 111101, whose low two bits are unused but not zero.
  const std::string_view cases[] = {
      "Zg",            // missing padding
      "Zm8",           // missing padding
      "Zg=",           // short padding
      "Zg===",         // extra padding
      "====",          // padding only
      "Z===",          // too much padding
      "=Zg=",          // padding first
      "Zg=a",          // padding inside the group
      "Zg==Zg==",      // padding before the end
      "Zh==",          // non-canonical: trailing bits set
      "Zm9=",          // non-canonical: trailing bits set
      "Zm9v-_-_",      // URL-safe alphabet
      "Zm9v\nZm9v",    // line break
      " Zm9v",         // leading space
      "Zm9v ",         // trailing space
      "Zm9\tv",        // tab
      "Zm9v.",         // stray character
      "Zm\xc3\xa9v",   // non-ASCII
      "Zm9vYmFy\r\n",  // CRLF
  };
  for (auto text : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(path().decode(text).has_value());
  }
  // The same faults deep inside a long text, where the vector loop runs.
  std::mt19937 rng(3);
  const std::string valid = referenceEncode(randomBytes(rng, 300));  // 400 characters
  for (char bad : {'=', ' ', '\n', '-', '_', '\0', '\x80'}) {
    // Replacing a byte keeps the length at 400, so rejection must come from the character checks,
    // not the length test. The AVX2 loop covers positions 0 to 383 in twelve steps; 395 ends the
    // group before the last and 396 starts the last one, both in the scalar tail.
    for (size_t pos : {0u, 1u, 31u, 32u, 63u, 200u, 359u, 360u, 363u, 395u, 396u}) {
      std::string text = valid;
      text[pos] = bad;
      EXPECT_FALSE(path().decode(text).has_value()) << "byte " << int(bad) << " at " << pos;
    }
  }
  EXPECT_FALSE(path().decode(valid.substr(0, 398)).has_value());
  EXPECT_FALSE(path().decode(valid + "Zg").has_value());
}

INSTANTIATE_TEST_SUITE_P(Paths, Base64Test,
                         testing::Values(CodePath{"public", CodePath::publicApi}, CodePath{"scalar", CodePath::scalar},
                                         CodePath{"avx2", CodePath::avx2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Api, AppendKeepsPrefixAndFailureClearsOutput) {
  std::string out = "data:,";
  base64EncodeAppend("foo", 3, out);
  EXPECT_EQ(out, "data:,Zm9v");

  std::vector<uint8_t> bytes = {1, 2, 3};
  // Five characters fail the length check after the vector has already been resized, so the
  // failure path has to clear it.
  EXPECT_FALSE(base64Decode("Zm9v!", bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(base64Decode("Zm9v", bytes));
  EXPECT_EQ(bytes, bytesOf("foo"));
}

TEST(DecodeBase64OrDataUrl, AcceptsPlainTextAndBase64DataUrlsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"Zm9v", "foo"},
      {"", ""},
      {"data:text/plain;base64,Zm9v", "foo"},
      {"data:;base64,Zm9vYg==", "foob"},
      {"data:application/octet-stream;base64,", ""},
      {"data:text/plain,Zm9v", std::nullopt},
      {"data:text/plain;base64", std::nullopt},
      {"data:text/plain;base64,Zm9v YmFy", std::nullopt},
      {"data:text/plain;base64,Zm9", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"hello world", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto decoded = decodeBase64OrDataUrl(c.text);
    // An empty payload gives a present, empty result, distinct from an absent one, so presence is
    // compared before contents.
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(*decoded, bytesOf(*c.bytes));
    }
  }
}

}  // namespace
