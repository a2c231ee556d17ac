/*
 * Tests what may go out as an HTTP request. The first test applies one change at a time to a sound
 * request and checks whether refuseUnsafeRequest lets it pass or returns the expected error, down
 * to domain, code and text. The second checks hasLineBreakOrNul, the helper that finds the
 * characters able to break up a header line. No request is sent, so the address in the URL need
 * not answer.
 */
#include "platform/foundation/url_request_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/http_syntax.h"

namespace {

using namespace foundation;

TEST(URLRequestCheckTest, OnlySafeHttpRequestsPass) {
  struct Case {
    const char* what;
    // Applied to a fresh request that already has a good URL, so a row states just what differs
    // and no change leaks into the next row.
    std::function<void(URLRequest&)> change;
    std::optional<long> code;  // absent: the request passes
    // The full text, not a part of it. A refused header value is reported by the header's name
    // without repeating the value, and "content-length" is reported in its usual spelling.
    std::string description;
  };
  const std::string url = "http://127.0.0.1:8/x";
  for (const auto& c : std::vector<Case>{
           {"plain GET", [](URLRequest&) {}, std::nullopt, ""},
           {"https, upper-case scheme, method and headers",
            [](URLRequest& r) {
              r.url = "HTTPS://127.0.0.1/x";
              r.httpMethod = "PATCH";
              // An empty value is allowed, unlike an empty name.
              r.headers = {{"X-A", "1"}, {"X-Empty", ""}};
            },
            std::nullopt, ""},
           {"ftp URL", [](URLRequest& r) { r.url = "ftp://127.0.0.1/x"; }, kURLErrorUnsupportedURL,
            "Could not download ftp://127.0.0.1/x: only http and https URLs are allowed"},
           {"file URL", [](URLRequest& r) { r.url = "file:///etc/passwd"; }, kURLErrorUnsupportedURL,
            "Could not download file:///etc/passwd: only http and https URLs are allowed"},
           {"not a URL", [](URLRequest& r) { r.url = "::"; }, kURLErrorUnsupportedURL,
            "Could not download ::: only http and https URLs are allowed"},
           {"empty method", [](URLRequest& r) { r.httpMethod = ""; }, kURLErrorBadURL,
            "Refused the request: the HTTP method contains CR, LF or NUL"},
           {"method with CRLF", [](URLRequest& r) { r.httpMethod = "GET / HTTP/1.1\r\nX: y"; }, kURLErrorBadURL,
            "Refused the request: the HTTP method contains CR, LF or NUL"},
           {"method with NUL", [](URLRequest& r) { r.httpMethod = std::string("GE\0T", 4); }, kURLErrorBadURL,
            "Refused the request: the HTTP method contains CR, LF or NUL"},
           {"empty header name",
            [](URLRequest& r) {
              r.headers = {{"", "1"}};
            },
            kURLErrorBadURL, "Refused the request: a header name is empty or contains CR, LF, NUL or ':'"},
           {"header name with CR",
            [](URLRequest& r) {
              r.headers = {{"X-A\r", "1"}};
            },
            kURLErrorBadURL, "Refused the request: a header name is empty or contains CR, LF, NUL or ':'"},
           {"a length of the caller's",
            [](URLRequest& r) {
              r.httpBody = "hello world";
              // The body has 11 bytes. Announced as 5, it would end at "hello" for the receiver,
              // and " world" would be read as the start of another request on the same connection.
              r.headers = {{"content-length", "5"}};
            },
            kURLErrorBadURL,
            "Refused the request: the header 'Content-Length' frames the request and only the HTTP stack sets it"},
           {"header name with a colon",
            [](URLRequest& r) {
              // Written out as name, colon and value this would be "X-A: b: 1", which reads as a
              // header X-A with the value "b: 1".
              r.headers = {{"X-A: b", "1"}};
            },
            kURLErrorBadURL, "Refused the request: a header name is empty or contains CR, LF, NUL or ':'"},
           {"header value with LF",
            [](URLRequest& r) {
              // On the wire the part after the LF could be read as a second header, X-B.
              r.headers = {{"X-A", "1\nX-B: 2"}};
            },
            kURLErrorBadURL, "Refused the request: the value of header 'X-A' contains CR, LF or NUL"},
           {"header value with NUL",
            [](URLRequest& r) {
              // The explicit length keeps the NUL in the string; built from the bare literal it
              // would be just "a", and the request would pass.
              r.headers = {{"X-A", std::string("a\0b", 3)}};
            },
            kURLErrorBadURL, "Refused the request: the value of header 'X-A' contains CR, LF or NUL"},
       }) {
    SCOPED_TRACE(c.what);
    URLRequest r;
    r.url = url;
    c.change(r);
    auto refusal = refuseUnsafeRequest(r);
    // Fatal, because the lines below dereference both the refusal and the expected code. Once they
    // agree, a missing refusal means the row is done.
    ASSERT_EQ(refusal.has_value(), c.code.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->domain, kURLErrorDomain);
    EXPECT_EQ(refusal->code, *c.code);
    EXPECT_EQ(refusal->description(), c.description);
  }
}

// Covers a break as the whole text and at its end, plus the empty string. CR and LF each count
// without the other, while a tab does not count.
TEST(URLRequestCheckTest, LineBreaksAndNulAreFoundAnywhere) {
  for (const auto& [text, found] : std::vector<std::pair<std::string, bool>>{{"", false},
                                                                             {"plain text", false},
                                                                             {"\r", true},
                                                                             {"a\n", true},
                                                                             {std::string("a\0", 2), true},
                                                                             {"tab\tis fine", false}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hasLineBreakOrNul(text), found);
  }
}

}  // namespace
