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

}  // namespace
