/*
 * Checks how a URL and script values become a finished request, and which cookies such a request
 * carries. The request tests configure a builder, call build(), then read the outcome from
 * getUrlRequest(), which holds either the request or an error. The cookie tests share a fixture
 * with a store over a temporary container and pass the time in explicitly. One test joins the two
 * halves: cookies from a response are written under a configuration's container, and a request
 * built with that configuration sends them back.
 */
#include "host/host_http_request_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host_cookie_store.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// Without a configuration the built request carries no stored cookies, so the URL tests see only
// what they pass in.
HostHttpRequest built(const std::string& url, const ScriptObject& params = ScriptObject::object(),
                      std::optional<HostConfiguration> config = std::nullopt) {
  HostHttpRequestBuilder builder(std::move(config));
  // EXPECT rather than ASSERT, because ASSERT macros return without a value and this function has
  // to return a request.
  EXPECT_TRUE(builder.setUrl(url).has_value());
  builder.setMethod("GET").setUrlParams(params, true).openConnection();
  return builder.build();
}

TEST(HostHttpRequestBuilderTest, QueryParametersAreAppendedEncoded) {
  struct Case {
    std::string url;
    ScriptObject params;
    std::string expected;
  };
  // New parameters join an existing query with "&" and go in before the fragment. Reserved
  // characters in a value are escaped, so "b c&d=e" stays one value, "b%20c%26d%3De". An array
  // repeats its key, and a null value drops the key without leaving a bare "?" behind.
  for (const auto& c : std::vector<Case>{
           {"http://h/p", {{"a", "1"}}, "http://h/p?a=1"},
           {"http://h/p?x=0", {{"a", "b c&d=e"}}, "http://h/p?x=0&a=b%20c%26d%3De"},
           {"http://h/p#frag", {{"k", 5}, {"t", true}}, "http://h/p?k=5&t=true#frag"},
           {"http://h/p", {{"list", {"x", "y"}}}, "http://h/p?list=x&list=y"},
           {"http://h/p", {{"n", nullptr}}, "http://h/p"},
           {"http://h/p", ScriptObject::object(), "http://h/p"},
       }) {
    SCOPED_TRACE(c.url + " " + c.params.dump());
    auto request = built(c.url, c.params).getUrlRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, c.expected);
  }
}

TEST(HostHttpRequestBuilderTest, OnlyHttpAndHttpsUrlsAreAccepted) {
  // The scheme is compared without regard to case, a relative path is refused for lack of a
  // scheme, and a raw space spoils an otherwise good URL.
  for (const auto& [url, ok] : std::vector<std::pair<std::string, bool>>{{"http://h/x", true},
                                                                         {"HTTPS://h/x", true},
                                                                         {"file:///etc/passwd", false},
                                                                         {"ftp://h/x", false},
                                                                         {"javascript:alert(1)", false},
                                                                         {"/relative", false},
                                                                         {"http://h/a b", false}}) {
    SCOPED_TRACE(url);
    HostHttpRequestBuilder builder;
    auto result = builder.setUrl(url);
    EXPECT_EQ(result.has_value(), ok);
    if (!ok) {
      // The error has to quote the URL as it was given, so a script author can tell which one was
      // refused.
      EXPECT_NE(result.error().description().find(url), std::string::npos);
    }
  }
}

TEST(HostHttpRequestBuilderTest, HeadersTimeoutAndBodyReachTheRequest) {
  auto request = built("http://h/x");
  // Values of other types are turned into text, 3 becoming "3", while a null leaves the header out
  // altogether.
  request.setRequestHeaders({{"X-Text", "v"}, {"X-Number", 3}, {"X-Null", nullptr}});
  request.setTimeout(5);
  // An object body goes out as compact JSON. Its second argument is empty here, and no
  // Content-Type is made up for it, as the last expectation checks.
  ASSERT_TRUE(request.setRequestBody({{"a", 1}}, std::nullopt));
  auto urlRequest = request.getUrlRequest();
  ASSERT_TRUE(urlRequest);
  // Set as "X-Text" and read as "x-text": header lookup ignores case.
  EXPECT_EQ(urlRequest->valueForHTTPHeaderField("x-text"), "v");
  EXPECT_EQ(urlRequest->valueForHTTPHeaderField("X-Number"), "3");
  EXPECT_FALSE(urlRequest->valueForHTTPHeaderField("X-Null"));
  EXPECT_EQ(urlRequest->timeoutInterval, 5);
  EXPECT_EQ(urlRequest->httpBody, R"({"a":1})");
  EXPECT_FALSE(urlRequest->valueForHTTPHeaderField("Content-Type"));
}

TEST(HostHttpRequestBuilderTest, LineBreaksAndNulInMethodOrHeadersAreRefused) {
  struct Case {
    std::string method;
    ScriptObject headers;
    std::string mentions;
  };
  // The bad values are line breaks, an empty method and a NUL. The NUL case gives its length of 3,
  // since a plain literal would end at "a".
  for (const auto& c : std::vector<Case>{
           {"GET\r\nX: 1", ScriptObject::object(), "method"},
           {"GET", {{"X-A", "1\r\nInjected: yes"}}, "X-A"},
           {"GET", {{"X-A\n", "1"}}, "header name"},
           {"GET", {{"X-A", std::string("a\0b", 3)}}, "X-A"},
           {"", ScriptObject::object(), "method"},
       }) {
    SCOPED_TRACE(c.headers.dump());
    HostHttpRequestBuilder builder;
    ASSERT_TRUE(builder.setUrl("http://h/x"));
    // The setters take the bad value without complaint; the refusal shows only when
    // getUrlRequest() is called.
    auto request = builder.setMethod(c.method).openConnection().build();
    request.setRequestHeaders(c.headers);
    auto result = request.getUrlRequest();
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().description().find(c.mentions), std::string::npos) << result.error().description();
  }
}

class CookieStoreTest : public ::testing::Test {
 protected:
  TempDir container;
  // Declared after `container`, because members are initialised in declaration order and the store
  // needs the container's path.
  HostCookieStore store{container.path()};
  // Seconds since the Unix epoch, fixed so that expiry does not depend on the real clock.
  static constexpr double kNow = 1'700'000'000;
};

TEST_F(CookieStoreTest, CookiesGoBackToTheirSiteOnly) {
  // "sid" names no path, so it takes the folder of the URL, /cart, and no domain, so it belongs to
  // this host alone. "foreign" is dropped because other.org does not cover the host that sets it.
  store.store("http://shop.example.com/cart/view",
              {"sid=1", "wide=2; Domain=example.com; Path=/", "deep=3; Path=/cart/items", "safe=4; Secure; Path=/",
               "foreign=5; Domain=other.org"},
              kNow);
  struct Case {
    std::string url;
    std::optional<std::string> header;
  };
  for (const auto& c : std::vector<Case>{
           {"http://shop.example.com/cart/view", "sid=1; wide=2"},
           {"http://shop.example.com/cart/items/1", "deep=3; sid=1; wide=2"},
           {"https://shop.example.com/", "wide=2; safe=4"},
           {"http://www.example.com/", "wide=2"},
           {"http://example.com.evil.net/", std::nullopt},
           // Ends with the domain's text, but not at a dot.
           {"http://badexample.com/", std::nullopt},
           {"http://shop.badexample.com/", std::nullopt},
           {"http://other.org/", std::nullopt},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(store.cookieHeaderFor(c.url, kNow), c.header);
  }
}

TEST_F(CookieStoreTest, AHostThatOnlyEndsWithTheDomainsTextCannotSetItsCookies) {
  store.store("http://badexample.com/", {"planted=1; Domain=example.com; Path=/"}, kNow);
  EXPECT_EQ(store.cookieHeaderFor("http://example.com/", kNow), std::nullopt);
  EXPECT_EQ(store.cookieHeaderFor("http://www.example.com/", kNow), std::nullopt);
  // The cookie is refused outright, not kept for badexample.com alone.
  EXPECT_TRUE(store.cookies(kNow).empty());
}

TEST_F(CookieStoreTest, ExpiryAndReplacementAreKept) {
  // "a" lives until kNow + 60, "b" has expired before it arrives, and "c" has no expiry, so it
  // outlasts both.
  store.store("http://h.test/", {"a=1; Max-Age=60", "b=2; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "c=3"}, kNow);
  EXPECT_EQ(store.cookieHeaderFor("http://h.test/", kNow), "a=1; c=3");
  EXPECT_EQ(store.cookieHeaderFor("http://h.test/", kNow + 61), "c=3");
  // A cookie of the same name, host and path replaces the old one. Max-Age=0 expires "a" at once,
  // although its first lifetime ran to kNow + 60.
  store.store("http://h.test/", {"c=new", "a=gone; Max-Age=0"}, kNow);
  EXPECT_EQ(store.cookieHeaderFor("http://h.test/", kNow), "c=new");
}

TEST_F(CookieStoreTest, ResponsesStoreIntoTheContainerAndLaterRequestsCarryThem) {
  HostConfiguration config;
  config.containerPath = container.path();
  // The two header names differ only in case; both must be read, and neither may overwrite the
  // other.
  foundation::HTTPURLResponse response("http://127.0.0.1:8080/login", 200,
                                       {{"Set-Cookie", "token=abc; Path=/"}, {"set-cookie", "lang=en"}}, 0);
  storeResponseCookies(response, config);
  // Kept where no directory of the file methods reaches.
  EXPECT_TRUE(std::filesystem::exists(container.path() + "/HostState/cookies.json"));
  EXPECT_FALSE(std::filesystem::exists(container.path() + "/Library/Cookies"));
  // A fresh store over the same container reads them back.
  auto request = built("http://127.0.0.1:8080/data", ScriptObject::object(), config).getUrlRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->valueForHTTPHeaderField("Cookie"), "token=abc; lang=en");
  // Neither cookie names a domain, so another address gets none.
  auto elsewhere = built("http://127.0.0.2:8080/data", ScriptObject::object(), config).getUrlRequest();
  EXPECT_FALSE(elsewhere->valueForHTTPHeaderField("Cookie"));
  // Without a configuration nothing is stored or sent.
  storeResponseCookies(response, std::nullopt);
  EXPECT_FALSE(built("http://127.0.0.1:8080/data").getUrlRequest()->valueForHTTPHeaderField("Cookie"));
}

TEST_F(CookieStoreTest, AStoreThatIsNotOursIsIgnoredAndReplacedWithOneLogLine) {
  // One bad record spoils the whole file: text that is no JSON, a top level that is no array,
  // fields of the wrong type, a line break inside a value, or a NUL byte.
  for (const std::string& text : std::vector<std::string>{
           "not json", "{\"name\": \"a\"}", "[1, 2]", "[{\"name\": 5, \"value\": \"v\", \"domain\": \"h.test\"}]",
           "[{\"name\": \"a\", \"value\": \"v\", \"domain\": \"h.test\", \"secure\": \"yes\"}]",
           "[{\"name\": \"a\", \"value\": \"v\", \"domain\": \"h.test\", \"expires\": \"soon\"}]",
           "[{\"name\": \"a\", \"value\": \"v\\r\\nX: y\", \"domain\": \"h.test\"}]",
           "[{\"name\": \"a\", \"value\": \"v\", \"domain\": [\"h.test\"]}]", std::string("[\0]", 3),
           // Read through the same strict parser as page input: nesting past
           // its limit spoils the store even in a field nobody reads.
           "[{\"name\": \"a\", \"value\": \"v\", \"domain\": \"h.test\", \"x\": " + std::string(200, '[') +
               std::string(200, ']') + "}]"}) {
    SCOPED_TRACE(text);
    std::filesystem::create_directories(container.path() + "/HostState");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store reads it. The same store object serves each round, so it has to notice that its file
    // changed underneath it.
    std::ofstream(store.filePath(), std::ios::binary) << text;
    testing_support::LogCapture log;
    EXPECT_TRUE(store.cookies(kNow).empty());
    EXPECT_FALSE(store.cookieHeaderFor("http://h.test/", kNow));
    // Two reads but one line: the first replaces the file with "[]", and the second finds a valid
    // empty list.
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(testing_support::readWholeFile(store.filePath()), "[]");
    // The store works again at once.
    store.store("http://h.test/", {"a=1"}, kNow);
    EXPECT_EQ(store.cookieHeaderFor("http://h.test/", kNow), "a=1");
  }
}

TEST_F(CookieStoreTest, PublicSuffixesNameNoSite) {
  struct Case {
    std::string url;
    std::string setCookie;
    std::optional<std::string> sentTo;  // what another host of the site gets
    std::string otherUrl;
  };
  // A suffix may have more than one label, so co.uk is refused just as com is, while example.co.uk
  // is a site whose hosts share the cookie.
  for (const auto& c : std::vector<Case>{
           {"http://a.example.com/", "x=1; Domain=com", std::nullopt, "http://b.other.com/"},
           {"http://a.example.com/", "x=1; Domain=.com", std::nullopt, "http://b.other.com/"},
           {"http://a.example.co.uk/", "x=1; Domain=co.uk", std::nullopt, "http://b.other.co.uk/"},
           {"http://a.example.co.uk/", "x=1; Domain=example.co.uk", "x=1", "http://b.example.co.uk/"},
           {"http://a.example.com/", "x=1; Domain=example.com", "x=1", "http://b.example.com/"},
       }) {
    SCOPED_TRACE(c.setCookie + " from " + c.url);
    // A store of its own for each case, so no cookie from an earlier case can be sent in a later
    // one.
    TempDir fresh;
    HostCookieStore s(fresh.path());
    s.store(c.url, {c.setCookie}, kNow);
    EXPECT_EQ(s.cookieHeaderFor(c.otherUrl, kNow), c.sentTo);
  }
}

TEST_F(CookieStoreTest, SameSiteAsANativeLoaderNeedsIt) {
  // "insecureNone" appears in no expected header, because SameSite=None is accepted only together
  // with Secure.
  store.store("https://api.example.com/",
              {"strict=1; SameSite=Strict", "lax=2; SameSite=Lax", "plain=3", "none=4; SameSite=None; Secure",
               "insecureNone=5; SameSite=None"},
              kNow);
  struct Case {
    std::optional<std::string> firstUrl;
    std::string method;
    std::optional<std::string> header;
  };
  // Without a first URL the request counts as same-site, as it does between two hosts of
  // example.com. From another site, GET loses only the strict cookie, while POST also loses the
  // lax one and the one with no SameSite, which is treated as lax.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "POST", "strict=1; lax=2; plain=3; none=4"},
           {"https://www.example.com/start", "POST", "strict=1; lax=2; plain=3; none=4"},
           {"https://elsewhere.test/start", "GET", "lax=2; plain=3; none=4"},
           {"https://elsewhere.test/start", "POST", "none=4"},
       }) {
    SCOPED_TRACE(c.firstUrl.value_or("(no chain)") + " " + c.method);
    EXPECT_EQ(store.cookieHeaderFor("https://api.example.com/", kNow, c.firstUrl, c.method), c.header);
  }
}

}  // namespace
