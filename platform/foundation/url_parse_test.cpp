/*
 * Checks which texts URL::parse accepts and what the accessors then return. One test runs a table
 * of whole texts; the other parses the text of URLs built by fileURLWithPath and compares both
 * objects, then tries near misses of that form.
 */
#include <gtest/gtest.h>

#include "platform/foundation/url.h"

namespace {

TEST(URLParseTest, WholeTextMustBeAUriReference) {
  struct Case {
    std::string text;
    bool parses;
    const char* scheme;
  } cases[] = {
      {"https://example.com", true, "https"},
      {"HTTPS://example.com/a?b=c#d", true, "HTTPS"},
      {"file:///tmp/a.txt", true, "file"},
      {"mailto:a@example.com", true, "mailto"},
      {"example.com/page", true, ""},
      {"not a url", false, ""},
      {"https://example.com/a b", false, ""},
      {std::string("https://example.com\0/x", 22), false, ""},
      {"http://[::1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = foundation::URL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    if (url) {
      EXPECT_EQ(url->scheme(), c.scheme);
      EXPECT_EQ(url->absoluteString(), c.text);
    }
  }
}

// File URLs in the form this program makes them skip the full parser; they
// must read exactly as a file URL made from the path, and anything else
// must still go through the full grammar.
TEST(URLParseTest, FileURLsReadAsTheyWereMade) {
  // "%2E%2E" here is literal path text, so its "%" must itself be encoded or it would read back as
  // "..".
  for (const char* path : {"/", "/tmp/a.txt", "/d/sp ace/100%/", "/q?#/x", "/a:b@c/%2E%2E", "/\xC3\xA9t\xC3\xA9"}) {
    SCOPED_TRACE(path);
    auto made = foundation::URL::fileURLWithPath(path);
    auto url = foundation::URL::parse(made.absoluteString());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), made.absoluteString());
    EXPECT_EQ(url->scheme(), "file");
    EXPECT_EQ(url->host(), "");
    EXPECT_EQ(url->encodedPath(), made.encodedPath());
    EXPECT_EQ(url->urlPath(), made.urlPath());
  }
  struct Case {
    const char* text;
    bool parses;
    // Compared with encodedPath() only for rows that parse.
    const char* path;
  } cases[] = {
      {"file:///a%zz", false, ""},   {"file:///a%4", false, ""},    {"file:///a b", false, ""},
      {"file:///a?b#c", true, "/a"}, {"file://host/a", true, "/a"}, {"FILE:///a", true, "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = foundation::URL::parse(c.text);
    ASSERT_EQ(url.has_value(), c.parses);
    if (url) {
      EXPECT_EQ(url->encodedPath(), c.path);
    }
  }
}

}  // namespace
