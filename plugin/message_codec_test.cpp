/*
 * Checks the message codec against nlohmann, the reference for which texts are accepted, which
 * values they give and how values are written out. Most tests loop over a table of cases, each
 * named by SCOPED_TRACE, and compare the codec's result with nlohmann's parse or dump of the same
 * input. Where the codec is stricter, on NUL bytes, invalid UTF-8, nesting and repeated keys, the
 * expected outcome is spelled out instead. sameValue does the strict comparison of trees, and the
 * last test holds parsePlainCall to what parseMessage reads from the same text.
 */
#include "plugin/message_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

// Compact output with non-ASCII characters left as they are. The replace handler matters: the
// default one throws on invalid UTF-8, and SerializeMessage passes such strings on purpose.
std::string nlohmannDump(const ScriptObject& value) {
  return value.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
}

// Equality that also tells unsigned, signed and floating numbers apart,
// which nlohmann's operator== does not.
::testing::AssertionResult sameValue(const ScriptObject& a, const ScriptObject& b) {
  // Comes first, so the branches below need to ask only for the type of `a`. An unsigned 5 and a
  // signed 5 fail here, though operator== calls them equal.
  if (a.type() != b.type())
    return ::testing::AssertionFailure() << a.type_name() << " vs " << b.type_name() << " in " << nlohmannDump(a);
  if (a.is_array()) {
    // The sizes must match before the loop, which indexes `b` by positions taken from `a`.
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "array sizes differ";
    for (size_t i = 0; i < a.size(); ++i) {
      if (auto r = sameValue(a[i], b[i]); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "object sizes differ";
    // Walks both objects in step, so key order counts as well: {"a":1,"b":2} and {"b":2,"a":1}
    // differ. The equal sizes checked above keep `ib` from running past its end.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key()) return ::testing::AssertionFailure() << "key " << ia.key() << " vs " << ib.key();
      if (auto r = sameValue(ia.value(), ib.value()); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // NaN never equals itself, so two NaNs would otherwise fail the comparison below.
  if (a.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()))
    return ::testing::AssertionSuccess();
  // 0.0 == -0.0 holds, so the sign is compared separately. Values that are not floats pass 0.0
  // instead, as get<double> throws on a string.
  if (a != b || std::signbit(a.is_number_float() ? a.get<double>() : 0.0) !=
                    std::signbit(b.is_number_float() ? b.get<double>() : 0.0))
    return ::testing::AssertionFailure() << nlohmannDump(a) << " vs " << nlohmannDump(b);
  return ::testing::AssertionSuccess();
}

// Repeats `open` and `close` `depth` times around `inner`: nested(2, "[", "1", "]") gives [[1]].
// An `open` that starts two levels, such as {"a":[, nests twice as deep as `depth` says.
std::string nested(size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Builds one object with keys k0, k1 and so on, each holding its own number: manyKeys(2, false)
// gives {"k0":0,"k1":1}. `count` must be at least 1, and above 5 with `repeatFirst`, or the added
// k5 would not be a repeat.
std::string manyKeys(size_t count, bool repeatFirst) {
  std::string s = "{";
  for (size_t i = 0; i < count; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  if (repeatFirst) s += "\"k0\":\"again\",\"k5\":[5],";
  // Each entry ends in a comma, so the last one is overwritten by the closing brace. With no
  // entries this would overwrite the opening brace.
  s.back() = '}';
  return s;
}

TEST(ParseMessage, AcceptsWhatNlohmannAcceptsWithTheSameValues) {
  const std::string cases[] = {
      "{}",
      "[]",
      R"({"id":7,"plugin":"App","method":"getInfo","options":{}})",
      " \t\r\n{ \"x\" : [ 1 , 2 ] }\n ",
      R"({"z":1,"a":2,"m":{"y":[],"b":{}}})",
      R"("just a string")",
      "true",
      "null",
      "0",
      "5",
      "-5",
      "1.5",
      "-0.0",
      "1e5",
      "1E-2",
      "2.50",
      "1e-400",
      "0.1",
      "123456789012345678",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "-9223372036854775808",
      // Beyond 64 bits: nlohmann reads these as doubles.
      "18446744073709551616",
      "-9223372036854775809",
      "[100000000000000000000000, {\"a\": 1}]",
      R"(["\" \\ \/ \b \f \n \r \t"])",
      R"("\u0041\u00e9\u4e2d\u00FF")",
      R"("\ud83d\ude00 and \uD834\uDD1E")",
      R"("\u0000 inside")",
      "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\x7f\"",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":{"y":2}})",
      manyKeys(40, false),
      manyKeys(40, true),
      "\xEF\xBB\xBF{\"bom\":true}",
  };
  // ASSERT leaves the whole test function, so a failed one also skips the cases after it; EXPECT
  // goes on to the next.
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    // With exceptions off, nlohmann returns a discarded value for bad input. The check that
    // follows proves the table entry itself is valid before the codec is judged by it.
    auto expected = ScriptObject::parse(text, nullptr, false);
    ASSERT_FALSE(expected.is_discarded());
    auto parsed = parseMessage(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
    EXPECT_TRUE(sameValue(*parsed, expected));
  }
}

TEST(ParseMessage, DuplicateKeysKeepFirstPositionAndLastValue) {
  // Past a handful of keys the converter finds repeats through an index.
  std::string manyExpected = "{";
  for (size_t i = 0; i < 40; ++i) {
    // k0 and k5 take the values repeated at the end of the text but stay in their first places, so
    // the result starts {"k0":"again","k1":1.
    std::string v = i == 0 ? "\"again\"" : i == 5 ? "[5]" : std::to_string(i);
    manyExpected += "\"k" + std::to_string(i) + "\":" + v + ",";
  }
  manyExpected.back() = '}';
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":{"x":1},"b":0,"a":{"y":2}})", R"({"a":{"y":2},"b":0})"},
      {manyKeys(40, true), manyExpected},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    auto parsed = parseMessage(text);
    ASSERT_TRUE(parsed.has_value());
    // Comparing the written text checks the order of the keys together with their values.
    EXPECT_EQ(serializeMessage(*parsed), expected);
  }
}

// A key counts as repeated only within one object. The accepted cases use the same name in nested
// or sibling objects, which must still pass.
TEST(ParseMessage, PageInputMayNotRepeatAKey) {
  // Every depth, both converters (a 20-digit integer takes nlohmann's path),
  // and the indexed search past a handful of keys.
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":1,"b":2,"a":3})", false},
      {R"({"id":1,"options":{"x":1,"x":1}})", false},
      {R"([{"a":1},{"a":1,"a":2}])", false},
      {R"({"n":123456789012345678901,"n":1})", false},
      {R"({"n":123456789012345678901,"o":{"a":1,"a":2}})", false},
      {manyKeys(40, true), false},
      {R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})", true},
      {R"({"n":123456789012345678901,"o":{"n":1}})", true},
      {manyKeys(40, false), true},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    auto parsed = parseMessage(text, DuplicateKeys::reject);
    EXPECT_EQ(parsed.has_value(), accepted);
    // EXPECT_EQ does not stop the loop, so `parsed` may hold a value even where a refusal was due;
    // error() may be called only when it does not.
    if (!accepted && !parsed) {
      EXPECT_EQ(parsed.error().description(), "message has a duplicate key");
    }
    // The lenient reading still takes them all.
    EXPECT_TRUE(parseMessage(text).has_value());
  }
}

TEST(ParseMessage, RejectsInvalidJson) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "}",
      "[1,]",
      R"({"a":1,})",
      "{'a':1}",
      R"({"a" 1})",
      R"({a:1})",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "nul",
      "tru",
      "NaN",
      "Infinity",
      "1e400",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"tab\there\"",
      "\"line\nbreak\"",
      "\"abc",
      "1 2",
      "{} {}",
      "// note\n{}",
      "/* note */{}",
      "{\"a\":1}x",
      "\0[1]"s,
      "[18446744073709551616,]",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Confirms that nlohmann refuses the text too, so this table holds no case where the two
    // differ. 1e400 belongs here because it overflows a double, while 1e-400 is accepted above.
    ASSERT_TRUE(ScriptObject::parse(text, nullptr, false).is_discarded());
    auto parsed = parseMessage(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().description(), "message is not valid JSON");
  }
}

TEST(ParseMessage, RejectsNulBytesThatNlohmannWouldTreatAsTheEnd) {
  // nlohmann stops reading at a NUL byte and accepts what came before it;
  // the page cannot smuggle trailing bytes past the codec that way.
  for (const auto& text : {"[1]\0"s, "{\"a\":1}\0junk"s, "[18446744073709551616]\0"s}) {
    SCOPED_TRACE(text);
    // Proves that the difference exists: nlohmann takes the text up to the NUL. The `s` suffix on
    // the literals keeps that NUL in the string, and the third text repeats the check with an
    // integer beyond 64 bits.
    ASSERT_FALSE(ScriptObject::parse(text, nullptr, false).is_discarded());
    auto parsed = parseMessage(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().description(), "message is not valid JSON");
  }
}

// The bad bytes sit in values, in a key, outside any string and after 100000 good bytes. [1,\xff]
// is also broken JSON, yet the UTF-8 error is the one that must be reported.
TEST(ParseMessage, RejectsInvalidUtf8Anywhere) {
  const std::string cases[] = {
      "\"\xff\"",
      "\"trunc\xc3\"",
      "\"overlong \xc0\xaf\"",
      "\"surrogate \xed\xa0\x80\"",
      "\"too high \xf4\x90\x80\x80\"",
      "{\"k\xfe\":1}",
      "[1,\xff]",
      "{\"data\":\"" + std::string(100000, 'a') + "\x80\"}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    auto parsed = parseMessage(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().description(), "message is not valid UTF-8");
  }
}

TEST(ParseMessage, EnforcesTheNestingLimit) {
  struct Case {
    std::string text;
    bool accepted;
    std::string_view error = "message nested too deeply";
  };
  const size_t limit = kMaxMessageDepth;
  // The limit of 128 is itself allowed and 129 is refused. {"a":[ opens two levels, so 64 repeats
  // reach exactly 128 and 65 make 130.
  const Case cases[] = {
      {nested(limit, "[", "", "]"), true},
      {nested(limit + 1, "[", "", "]"), false},
      {nested(limit, "{\"a\":", "1", "}"), true},
      {nested(limit + 1, "{\"a\":", "1", "}"), false},
      {nested(limit / 2, "{\"a\":[", "null", "]}"), true},
      {nested(limit / 2 + 1, "{\"a\":[", "null", "]}"), false},
      {nested(limit + 5, "[", "", "]"), false},
      {nested(100000, "[", "", "]"), false},
      // Never closed: simdjson sees the structure error first.
      {std::string(100000, '['), false, "message is not valid JSON"},
      {nested(100000, "{\"a\":", "1", "}"), false},
      // Takes the path for numbers beyond 64 bits, which has its own check.
      {nested(limit + 1, "[", "18446744073709551616", "]"), false},
      {nested(limit, "[", "18446744073709551616", "]"), true},
  };
  for (const auto& c : cases) {
    // Many cases share their first 20 characters, so the length is needed to tell them apart.
    SCOPED_TRACE(c.text.substr(0, 20) + " length " + std::to_string(c.text.size()));
    auto parsed = parseMessage(c.text);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(parsed.error().description(), c.error);
    }
  }
}

TEST(ParseMessage, BigStringsSurviveExactly) {
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  // Each piece is a complete character or escape, so they join in any order to a valid JSON
  // string. The surrogate pair is one piece because either half alone would be refused.
  const std::string pieces[] = {"a", "Z", "0", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00", "\xc3\xa9", "/"};
  for (size_t size : {size_t{1} << 20, size_t{16} << 20}) {
    SCOPED_TRACE(size);
    std::string plain(size, 'x');
    // Puts a changing letter every 4099 bytes, 'A' at 0 and 'R' at 4099 (4099 % 26 is 17), so a
    // lost or shifted block shows up where a run of x would hide it.
    for (size_t i = 0; i < size; i += 4099) plain[i] = static_cast<char>('A' + i % 26);
    std::string text = R"({"id":1,"options":{"path":"f","data":")" + plain + R"("}})";
    auto parsed = parseMessage(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().description();
    // get_ref reads the stored string in place, without copying up to 16 MiB.
    EXPECT_EQ((*parsed)["options"]["data"].get_ref<const std::string&>(), plain);

    std::string escaped = "\"";
    while (escaped.size() < size) escaped += pieces[rng() % std::size(pieces)];
    escaped += '"';
    auto expected = ScriptObject::parse(escaped);
    auto got = parseMessage(escaped);
    ASSERT_TRUE(got.has_value()) << got.error().description();
    // Wrapped in EXPECT_TRUE, a mismatch does not print both strings, each of which can be 16 MiB
    // long.
    EXPECT_TRUE(*got == expected);
  }
}

TEST(SerializeMessage, MatchesNlohmannDump) {
  std::string controls;
  // Collects all 32 control bytes, NUL included; JSON requires each of them to be escaped.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // A braced list of pairs that each start with a string becomes an object, so arrays are built
  // with ScriptObject::array. NaN and the infinities have no JSON form and are expected as null.
  const ScriptObject cases[] = {
      nullptr,
      true,
      ScriptObject::object(),
      ScriptObject::array(),
      {{"id", 7}, {"resolve", {{"data", "Zm9v"}, {"ok", true}, {"none", nullptr}}}},
      ScriptObject::array({1, -1, 2.5, "x", ScriptObject::array(), ScriptObject::object()}),
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint64_t>::max(),
      controls + "\x7f",
      "quote \" backslash \\ slash / end",
      "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80 and ascii",
      "ascii first, then \xc3\xa9 then \"escape\" then \xe4\xb8\xad\n",
      "invalid \xff byte",
      "truncated \xc3",
      "surrogate \xed\xa0\x80 encoded",
      "overlong \xc0\xaf",
      "valid \xc3\xa9 then invalid \xfe",
      std::string(40, 'a') + "\x80" + std::string(40, 'b'),
      {{"key \"quoted\"\n", 1}, {"k\xff", 2}, {"\xc3\xa9", 3}},
      ScriptObject::binary({1, 2, 3}),
      0.0,
      -0.0,
      1.0,
      0.1,
      1e21,
      1e-7,
      123456789.0,
      3.14159,
      1.7976931348623157e308,
      5e-324,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(nlohmannDump(value));
    EXPECT_EQ(serializeMessage(value), nlohmannDump(value));
  }
}

TEST(SerializeMessage, RandomValuesMatchNlohmannAndRoundTrip) {
  std::mt19937_64 rng(5);
  // Each piece is valid UTF-8, as the text is parsed again below and invalid bytes would be
  // refused. NUL is built with a count because the literal "\0" would convert to an empty string.
  const std::string pieces[] = {"a",
                                "b",
                                " ",
                                "\"",
                                "\\",
                                "\n",
                                "\t",
                                std::string(1, '\0'),
                                "\x1f",
                                "\x7f",
                                "\xc3\xa9",
                                "\xe4\xb8\xad",
                                "\xf0\x9f\x98\x80",
                                "0123456789abcdef"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    size_t parts = rng() % 40;
    for (size_t i = 0; i < parts; ++i) s += pieces[rng() % std::size(pieces)];
    // Random bits reach the whole range of doubles, including subnormals, NaN and the infinities.
    double d = std::bit_cast<double>(rng());
    // `s` serves as a value and as a key, so both go through escaping. It may be empty, and no mix
    // of the pieces spells "s", "i" or "u", so the four keys stay distinct.
    ScriptObject value = {{"s", s}, {s, d}, {"i", static_cast<int64_t>(rng())}, {"u", rng()}};
    auto text = serializeMessage(value);
    ASSERT_EQ(text, nlohmannDump(value));
    if (std::isfinite(d)) {
      auto back = parseMessage(text);
      ASSERT_TRUE(back.has_value()) << back.error().description();
      // Compared with nlohmann's reading of the text, not with `value`: a positive int64_t is
      // stored as signed but reads back as unsigned, which sameValue would report as a difference.
      ASSERT_TRUE(sameValue(*back, ScriptObject::parse(text)));
    }
  }
}

TEST(SerializeMessage, AppendsAfterExistingText) {
  std::string line = "prefix:";
  serializeMessageAppend({{"big", std::string(1 << 20, 'q')}}, line);
  EXPECT_EQ(line.substr(0, 16), R"(prefix:{"big":"q)");
  EXPECT_EQ(line.substr(line.size() - 3), "q\"}");
  // 7 bytes for the prefix, 10 for {"big":" and the closing quote and brace, then the 1 MiB
  // string.
  EXPECT_EQ(line.size(), 7u + 10u + (1u << 20));
}

// A plain call read into its parts gives what the whole message's tree
// holds; anything else is left to the full parse, which gives its answer.
TEST(ParsePlainCall, ReadsOnlyPlainCallsAndAgreesWithTheTree) {
  // The message object and the options object add two levels, so 126 arrays reach the limit of 128
  // and 127 arrays exceed it.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string tooDeep = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string text;
    bool plain;
  };
  // A false here does not mean the text is invalid. The entries with "page", "control" or a
  // 30-digit id are sound JSON that is merely not plain; only numbers within range and strings
  // pass as an id.
  const Case cases[] = {
      {R"({"id":1,"plugin":"P","method":"m"})", true},
      {R"({"method":"m","plugin":"P","id":"x"})", true},
      {R"({"id":-2.5,"plugin":"P","method":"m","options":null})", true},
      {R"({"id":18446744073709551615,"plugin":"P","method":"m","options":{"a":{"b":[1,-1,1.5,true,null,"é"]}}})",
       true},
      {"\xEF\xBB\xBF" R"({"id":1,"plugin":"P","method":"m"})", true},
      {R"({"id":1,"plugin":"P","method":"m","options":{"d":)" + deep + "}}", true},
      {R"({"id":1,"plugin":"P","method":"m","options":{"d":)" + tooDeep + "}}", false},
      {R"({"id":1,"plugin":"P","method":"m","options":{"a":1,"a":2}})", false},
      {R"({"id":1,"id":2,"plugin":"P","method":"m"})", false},
      {R"({"id":1,"plugin":"P","method":"m","page":0})", false},
      {R"({"id":1,"plugin":"P","method":"m","extra":0})", false},
      {R"({"control":"x"})", false},
      {R"({"id":true,"plugin":"P","method":"m"})", false},
      {R"({"id":null,"plugin":"P","method":"m"})", false},
      {R"({"id":[1],"plugin":"P","method":"m"})", false},
      {R"({"plugin":"P","method":"m"})", false},
      {R"({"id":1,"plugin":2,"method":"m"})", false},
      {R"({"id":1,"plugin":"P"})", false},
      {R"({"id":1,"plugin":"P","method":"m","options":[1]})", false},
      {R"({"id":123456789012345678901234567890,"plugin":"P","method":"m"})", false},
      {"{\"id\":1,\"plugin\":\"P\",\"method\":\"m\xff\"}", false},
      {"[1]", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto call = parsePlainCall(c.text);
    ASSERT_EQ(call.has_value(), c.plain);
    if (!call) continue;
    // Uses `reject` because parsePlainCall refuses repeated keys as well, so whatever it accepts
    // must also pass the strict parse.
    auto tree = parseMessage(c.text, DuplicateKeys::reject);
    ASSERT_TRUE(tree.has_value());
    // sameValue also checks the number type, so 18446744073709551615 must stay unsigned and -2.5 a
    // float.
    EXPECT_TRUE(sameValue(call->id, (*tree)["id"]));
    EXPECT_EQ(call->plugin, (*tree)["plugin"].get<std::string>());
    EXPECT_EQ(call->method, (*tree)["method"].get<std::string>());
    // find tells a missing key from a present one without adding it, as operator[] would. Missing
    // and null options must both arrive as null in the call.
    auto options = tree->find("options");
    if (options == tree->end() || options->is_null())
      EXPECT_TRUE(call->options.is_null());
    else
      EXPECT_TRUE(sameValue(call->options, *options));
  }
}

}  // namespace
