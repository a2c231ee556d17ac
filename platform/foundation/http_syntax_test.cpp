/*
 * Checks the shared HTTP text rules: schemes, unsafe methods and headers, the messages for them,
 * and trimming. Most tests loop over a table and trace each row, so a failure tells which case it
 * came from. Results are compared exactly, which also pins the wording of messages and the
 * spelling of reported header names.
 */
#include "platform/foundation/http_syntax.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

// Near misses matter as much as matches: "httpx" and "htt" differ in length, and "http " and
// "https:" show that nothing is trimmed or parsed first.
TEST(HttpSyntaxTest, OnlyHttpAndHttpsInAnyCaseAreHttpSchemes) {
  struct Case {
    const char* scheme;
    bool http;
  } cases[] = {
      {"http", true},    {"https", true}, {"HTTP", true},   {"HtTpS", true},  {"", false},
      {"ftp", false},    {"file", false}, {"httpx", false}, {"http ", false}, {"htt", false},
      {"https:", false}, {"ws", false},   {"wss", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    EXPECT_EQ(isHttpScheme(c.scheme), c.http);
  }
}

TEST(HttpSyntaxTest, UnsafeMethodsAndHeadersAreFoundFirstToLast) {
  using Kind = UnsafeHttpField::Kind;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string method;
    Headers headers;
    std::optional<UnsafeHttpField> found;
  };
  // Rows with two faults fix the order of the search: the method comes before headers, and an
  // earlier header before a later one. A framing name is reported in the spelling of
  // kRequestFramingHeaders, so "te" comes back as "TE". Strings with a NUL are built with a
  // length, as they would otherwise end at it.
  const std::vector<Case> cases = {
      {"plain", "GET", {{"X-A", "1"}, {"X-Empty", ""}}, std::nullopt},
      {"odd but harmless method", "M-SEARCH", {}, std::nullopt},
      {"empty method", "", {}, UnsafeHttpField{Kind::method, {}}},
      {"CRLF in method", "GET / HTTP/1.1\r\nX: y", {}, UnsafeHttpField{Kind::method, {}}},
      {"NUL in method", std::string("GE\0T", 4), {}, UnsafeHttpField{Kind::method, {}}},
      {"method before headers", "\n", {{"", "1"}}, UnsafeHttpField{Kind::method, {}}},
      {"empty header name", "GET", {{"", "1"}}, UnsafeHttpField{Kind::headerName, {}}},
      {"colon in header name", "GET", {{"X:A", "1"}}, UnsafeHttpField{Kind::headerName, {}}},
      {"CR in header name", "GET", {{"X-A\r", "1"}}, UnsafeHttpField{Kind::headerName, {}}},
      {"LF in header value", "GET", {{"X-A", "1\nX-B: 2"}}, UnsafeHttpField{Kind::headerValue, "X-A"}},
      {"NUL in header value", "GET", {{"X-A", std::string("a\0b", 3)}}, UnsafeHttpField{Kind::headerValue, "X-A"}},
      {"first bad header wins", "GET", {{"X-B", "\r"}, {"", ""}}, UnsafeHttpField{Kind::headerValue, "X-B"}},
      {"colon in value is fine", "GET", {{"X-Forwarded-Host", "h:80"}}, std::nullopt},
      {"a length of the caller's",
       "POST",
       {{"Content-Length", "5"}},
       UnsafeHttpField{Kind::framingHeader, "Content-Length"}},
      {"framing in any case",
       "GET",
       {{"transfer-ENCODING", "chunked"}},
       UnsafeHttpField{Kind::framingHeader, "Transfer-Encoding"}},
      {"framing with spaces around", "GET", {{" Host\t", "h"}}, UnsafeHttpField{Kind::framingHeader, "Host"}},
      {"every framing header", "GET", {{"X-A", "1"}, {"te", "trailers"}}, UnsafeHttpField{Kind::framingHeader, "TE"}},
      {"a name that only starts like one", "GET", {{"Content-Length-Hint", "5"}, {"Hosts", "h"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares kind and header name together through the defaulted operator==.
    EXPECT_EQ(findUnsafeHttpField(c.method, c.headers), c.found);
  }
}

TEST(HttpSyntaxTest, UnsafeFieldsDescribeThemselves) {
  using Kind = UnsafeHttpField::Kind;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((UnsafeHttpField{Kind::method, {}}.description()), "the HTTP method is empty or contains CR, LF or NUL");
  EXPECT_EQ((UnsafeHttpField{Kind::headerName, {}}.description()),
            "a header name is empty or contains CR, LF, NUL or ':'");
  EXPECT_EQ((UnsafeHttpField{Kind::headerValue, "X-A"}.description()),
            "the value of header 'X-A' contains CR, LF or NUL");
  EXPECT_EQ((UnsafeHttpField{Kind::framingHeader, "Host"}.description()),
            "the header 'Host' frames the request and only the HTTP stack sets it");
}

TEST(HttpSyntaxTest, TrimmingTakesOnlyTheGivenSetsFromEachEnd) {
  struct Case {
    std::string text;
    std::string_view leading, trailing;
    std::string trimmed;
  };
  // The two sets act separately: "value \r\n" keeps its ending when only spaces and tabs are cut,
  // and loses all three bytes once CR and LF are in the trailing set. Bytes A0 and 85 count as
  // whitespace in Latin-1 but are not in these sets, and neither is NUL, so they stay.
  const std::vector<Case> cases = {
      {" \tvalue\t ", kSpaceAndTab, kSpaceAndTab, "value"},
      {"  inner  space  ", kSpaceAndTab, kSpaceAndTab, "inner  space"},
      {"value \r\n", kSpaceAndTab, kSpaceAndTab, "value \r\n"},
      {"value \r\n", kSpaceAndTab, kSpaceTabAndLineEnd, "value"},
      {"\r\nvalue", kSpaceAndTab, kSpaceTabAndLineEnd, "\r\nvalue"},
      {" \t\r\n", kSpaceAndTab, kSpaceTabAndLineEnd, ""},
      {"\v\f value\n\r", kAsciiWhitespace, kAsciiWhitespace, "value"},
      {"\xA0value\x85", kAsciiWhitespace, kAsciiWhitespace, "\xA0value\x85"},
      {"  lead only  ", kSpaceAndTab, "", "lead only  "},
      {"line\r\n", "", "\r\n", "line"},
      {"", kAsciiWhitespace, kAsciiWhitespace, ""},
      {"   ", kSpaceAndTab, kSpaceAndTab, ""},
      {std::string("\0x\0", 3), kAsciiWhitespace, kAsciiWhitespace, std::string("\0x\0", 3)},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control characters, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trimming(c.text, c.leading, c.trailing), c.trimmed);
  }
  EXPECT_EQ(trimming(" x ", kSpaceAndTab), "x");
}

}  // namespace
}  // namespace foundation
