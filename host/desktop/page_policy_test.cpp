#include "host/desktop/page_policy.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/message_codec.h"
#include "tests/support/test_support.h"

namespace {

TEST(PagePolicy, ResolvesWebPathsInsideTheRootAndRefusesEscapes) {
  testing_support::TempDir root;
  root.write("index.html", "home");
  root.write("sub/index.html", "sub");
  struct Case {
    const char* request;
    std::optional<std::string> file;  // relative to the root
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/a/./b.js", "/a/b.js"},
      {"//a//b.js", "/a/b.js"},
      {"/my%20file.txt", "/my file.txt"},
      {"/missing.css", "/missing.css"},
      {"/../etc/passwd", std::nullopt},
      {"/a/../../x", std::nullopt},
      {"/a/..", std::nullopt},
      {"/%2e%2e/x", std::nullopt},
      {"/a%2f..%2fx", std::nullopt},
      {"/a%00.html", std::nullopt},
      {"/a\\..\\x", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/bad%2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto resolved = resolveWebPath(root.path(), c.request);
    if (!c.file) {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    } else {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, root.path() + *c.file);
    }
  }
}

TEST(PagePolicy, OnlyTheAppsOwnOriginIsTheAppPage) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/", true},
      {"app://localhost/index.html?tour=1", true},
      {"app://localhost", true},
      {"app://localhost#x", true},
      {"app://localhost:8080/", false},
      {"app://localhost.evil/", false},
      {"app://localhostx/", false},
      {"app://other/", false},
      {"app://user@localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(isAppPageUri(uri), expected);
  }
}

TEST(PagePolicy, AcceptsOnlyStrictMessagesWithTheTokenFromTheAppPage) {
  const std::string token = "abc123";
  auto accepted = acceptBridgeMessage(R"({"token":"abc123","id":1,"plugin":"App","method":"getInfo"})",
                                      "app://localhost/index.html", token);
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_FALSE(accepted->contains("token"));
  EXPECT_EQ((*accepted)["plugin"], "App");

  struct Case {
    const char* text;
    const char* uri;
  };
  std::string deep(200, '[');
  deep = R"({"token":"abc123","x":)" + deep + std::string(200, ']') + "}";
  const Case refused[] = {
      {R"({"id":1,"plugin":"App","method":"getInfo"})", "app://localhost/"},
      {R"({"token":"wrong","id":1,"plugin":"App","method":"getInfo"})", "app://localhost/"},
      {R"({"token":7,"id":1})", "app://localhost/"},
      {R"({"token":"abc123","id":1,"plugin":"App","method":"getInfo"})", "https://evil.example/"},
      {R"({"token":"abc123","id":1,"plugin":"App","method":"getInfo"})", "app://other/"},
      {R"(["token","abc123"])", "app://localhost/"},
      {R"({"token":"abc123",)", "app://localhost/"},
      {deep.c_str(), "app://localhost/"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.text).substr(0, 60) + " @ " + c.uri);
    EXPECT_FALSE(acceptBridgeMessage(c.text, c.uri, token).has_value());
  }
}

TEST(PagePolicy, TokensAreFreshAndFilledIntoTheBridgeScript) {
  auto a = makeBridgeToken(), b = makeBridgeToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  auto script = bridgeScript(a);
  EXPECT_NE(script.find("'" + a + "'"), std::string::npos);
  EXPECT_EQ(script.find("@TRAVINE_TOKEN@"), std::string::npos);
}

TEST(PagePolicy, ScriptsQuoteNamesAndKeepDataAsScript) {
  EXPECT_EQ(domEventScript("keyboardWillShow", "window", "{ 'keyboardHeight': 291 }"),
            R"(window.Travine&&window.Travine.__fireEvent("keyboardWillShow","window",({ 'keyboardHeight': 291 })))");
  // A hostile name stays one string literal.
  EXPECT_EQ(domEventScript("a\");alert(1);(\"", "window", std::nullopt),
            R"(window.Travine&&window.Travine.__fireEvent("a\");alert(1);(\"","window",undefined))");
  EXPECT_EQ(receiveScript(R"({"id":1})"), R"(window.Travine&&window.Travine.__receive({"id":1}))");
}

TEST(PagePolicy, LargeTextsBesideAMessageFillTheNamedOptions) {
  const std::string big(70000, 'x');
  auto message = [](const char* json) { return *parseMessage(json); };
  {
    auto call = message(R"({"id":1,"options":{"path":"a"},"parts":["data","more"]})");
    std::string_view parts[] = {big, "ü"};
    EXPECT_EQ(spliceMessageParts(call, parts), std::nullopt);
    EXPECT_EQ(call, message(("{\"id\":1,\"options\":{\"path\":\"a\",\"data\":\"" + big + "\",\"more\":\"ü\"}}").c_str()));
  }
  {
    auto call = message(R"({"id":1,"options":{}})");
    EXPECT_EQ(spliceMessageParts(call, {}), std::nullopt);
    EXPECT_EQ(call, message(R"({"id":1,"options":{}})"));
  }
  struct Case {
    const char* json;
    std::vector<std::string_view> parts;
  };
  const Case refused[] = {
      {R"({"id":1,"options":{}})", {"x"}},                                  // texts without "parts"
      {R"({"id":1,"options":{},"parts":["a","b"]})", {"x"}},                // count differs
      {R"({"id":1,"options":{},"parts":"a"})", {"x"}},                      // not a list
      {R"({"id":1,"options":{},"parts":[1]})", {"x"}},                      // a name that is not text
      {R"({"id":1,"options":{"a":"set"},"parts":["a"]})", {"x"}},           // overrides a sent option
      {R"({"id":1,"options":{},"parts":["a","a"]})", {"x", "y"}},           // the same name twice
      {R"({"id":1,"parts":["a"]})", {"x"}},                                 // no options object
      {R"({"id":1,"options":[],"parts":["a"]})", {"x"}},                    // options not an object
      {R"({"id":1,"options":{},"parts":["a"]})", {"\xed\xa0\x80"}},          // a lone surrogate
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto call = message(c.json);
    EXPECT_NE(spliceMessageParts(call, c.parts), std::nullopt);
  }
}

TEST(PagePolicy, MimeTypesByExtension) {
  EXPECT_EQ(mimeTypeFor("/a/index.html"), "text/html");
  EXPECT_EQ(mimeTypeFor("/travine.mjs"), "text/javascript");
  EXPECT_EQ(mimeTypeFor("/x.css"), "text/css");
  EXPECT_EQ(mimeTypeFor("/blob"), "application/octet-stream");
}

}  // namespace
