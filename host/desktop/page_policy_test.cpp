/*
 * Pins down the page rules by tables of cases: most tests walk a local array, and SCOPED_TRACE
 * names the case that failed, so a new rule usually means a new row. The inputs are literal texts,
 * and only the path test creates files, in a temporary folder. RecordingSink takes the place of
 * the web view where messages are routed, so a test can count what came out of routePageMessage.
 * The content policy test computes its expected hash by itself instead of taking it from the code
 * it checks.
 */
#include "host/desktop/page_policy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/desktop/webkit_page.h"
#include "plugin/message_codec.h"
#include "tests/support/test_support.h"

namespace {

TEST(PagePolicy, ResolvesWebPathsInsideTheRootAndRefusesEscapes) {
  // sub must be a real folder, because resolveWebPath asks the disk before it adds index.html.
  // "/missing.css" has no file and still resolves, since only folders are looked for.
  testing_support::TempDir root;
  root.write("index.html", "home");
  root.write("sub/index.html", "sub");
  struct Case {
    const char* request;
    std::optional<std::string> file;  // relative to the root
  };
  // "/%2e%2e/x" and "/a%2f..%2fx" show their ".." segments only after decoding. "/a/.." would stay
  // inside the root and is refused all the same.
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
  // Several refused URIs begin with the full origin, so they fail on the character after it: a
  // ':', a '.' or an 'x'.
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/", true},       {"app://localhost/index.html?tour=1", true},
      {"app://localhost", true},        {"app://localhost#x", true},
      {"app://localhost:8080/", false}, {"app://localhost.evil/", false},
      {"app://localhostx/", false},     {"app://other/", false},
      {"app://user@localhost/", false}, {"https://localhost/", false},
      {"about:blank", false},           {"", false},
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
  // The token is right and the brackets balance, so it is the parser that must refuse 200 nested
  // arrays. The table below keeps only a pointer to this text, so deep has to outlive it and stay
  // unchanged.
  std::string deep(200, '[');
  deep = R"({"token":"abc123","x":)" + deep + std::string(200, ']') + "}";
  // The rows break different conditions: a token that is absent, wrong or a number, a foreign
  // page, an array in place of an object, and text that is cut off or nested too deeply.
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
  // The script has the token in single quotes, so finding the quoted form shows that it landed in
  // the right place.
  EXPECT_NE(script.find("'" + a + "'"), std::string::npos);
  EXPECT_EQ(script.find("@TRAVINE_TOKEN@"), std::string::npos);
}

TEST(PagePolicy, ScriptsQuoteNamesAndKeepDataAsScript) {
  // The data is script, not JSON: its single-quoted key would not parse as JSON, and it must
  // arrive unchanged inside the parentheses.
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
    // "ü" is two bytes in UTF-8, which shows that text beyond ASCII passes the encoding check.
    std::string_view parts[] = {big, "ü"};
    // No value means success here, the reverse of what an absent result often says.
    EXPECT_EQ(spliceMessageParts(call, parts), std::nullopt);
    // Comparing the whole message also proves that "parts" is gone and "path" untouched.
    EXPECT_EQ(call,
              message(("{\"id\":1,\"options\":{\"path\":\"a\",\"data\":\"" + big + "\",\"more\":\"ü\"}}").c_str()));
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
      {R"({"id":1,"options":{}})", {"x"}},                           // texts without "parts"
      {R"({"id":1,"options":{},"parts":["a","b"]})", {"x"}},         // count differs
      {R"({"id":1,"options":{},"parts":"a"})", {"x"}},               // not a list
      {R"({"id":1,"options":{},"parts":[1]})", {"x"}},               // a name that is not text
      {R"({"id":1,"options":{"a":"set"},"parts":["a"]})", {"x"}},    // overrides a sent option
      {R"({"id":1,"options":{},"parts":["a","a"]})", {"x", "y"}},    // the same name twice
      {R"({"id":1,"parts":["a"]})", {"x"}},                          // no options object
      {R"({"id":1,"options":[],"parts":["a"]})", {"x"}},             // options not an object
      {R"({"id":1,"options":{},"parts":["a"]})", {"\xed\xa0\x80"}},  // a lone surrogate
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto call = message(c.json);
    // A refused call may be half filled, as with ["a","a"], where "a" is set before the repeat is
    // noticed, so only the refusal is checked and not the message.
    EXPECT_NE(spliceMessageParts(call, c.parts), std::nullopt);
  }
}

TEST(PagePolicy, ContentTypesFromTheSystemsGuess) {
  // "/blob" has no extension to go by. Its bytes carry an explicit length because they start with
  // a NUL, where a view made from a plain literal would end at once.
  struct Case {
    const char* file;
    std::string_view bytes;
    const char* type;  // the start of the content type
  } cases[] = {
      {"/a/index.html", "<!doctype html>", "text/html"},
      {"/travine.mjs", "export {}", "text/javascript"},
      {"/x.js", "", "text/javascript"},
      {"/x.css", "body{}", "text/css"},
      {"/x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/x.png", "\x89PNG\r\n\x1a\n", "image/png"},
      {"/x.json", "{}", "application/json"},
      {"/x.wasm", "\0asm", "application/wasm"},
      {"/x.webp", "RIFF....WEBP", "image/webp"},
      {"/x.woff2", "wOF2", "font/woff2"},
      {"/blob", std::string_view("\0\1\2\3", 4), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Compares only the start, so a parameter after the type, such as a charset, does not matter.
    EXPECT_TRUE(contentTypeFor(c.file, c.bytes.data(), c.bytes.size()).starts_with(c.type))
        << contentTypeFor(c.file, c.bytes.data(), c.bytes.size());
  }
}

TEST(PagePolicy, TopLevelNavigationStaysInTheAppOrLeavesIt) {
  std::vector<std::string> allowed = {"https://docs.example.org", "http://localhost:8080"};
  struct Case {
    const char* uri;
    // The upper-case row with :443 is allowed because originOf lower-cases it and drops the
    // default port. A URI with user info gets an empty origin, so it is refused rather than handed
    // to the system browser.
    NavigationDecision decision;
  } cases[] = {
      {"app://localhost/index.html", NavigationDecision::allow},
      {"about:blank", NavigationDecision::allow},
      {"about:srcdoc", NavigationDecision::allow},
      {"https://docs.example.org/guide", NavigationDecision::allow},
      {"HTTPS://Docs.Example.org:443/x", NavigationDecision::allow},
      {"http://localhost:8080/", NavigationDecision::allow},
      {"http://localhost:8081/", NavigationDecision::systemBrowser},
      {"https://docs.example.org.evil.test/", NavigationDecision::systemBrowser},
      {"https://user@docs.example.org/", NavigationDecision::refuse},
      {"http://127.0.0.1/evil.html", NavigationDecision::systemBrowser},
      {"app://localhost:1/", NavigationDecision::refuse},
      {"app://evil/", NavigationDecision::refuse},
      {"file:///etc/passwd", NavigationDecision::refuse},
      {"javascript:alert(1)", NavigationDecision::refuse},
      {"data:text/html,hi", NavigationDecision::refuse},
      {"", NavigationDecision::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(decideNavigation(c.uri, allowed), c.decision);
  }
  EXPECT_EQ(decideNavigation("https://docs.example.org/", {}), NavigationDecision::systemBrowser);
}

TEST(PagePolicy, CallIdsCarryTheirDocumentAndOnlyTheirOwnUntag) {
  // The ids cover both types a page may use, a text with a colon like the tag's own separator, and
  // the empty text, which is tagged as d42:"".
  for (const ScriptObject& id : {ScriptObject(1), ScriptObject(987654321), ScriptObject("a:b"), ScriptObject("")}) {
    SCOPED_TRACE(id.dump());
    auto back = untagCallId(tagCallId(42, id));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->first, 42u);
    EXPECT_EQ(back->second, id);
  }
  // The rows fail for different reasons: no leading 'd' or no text at all, no digits, a letter in
  // their place, nothing after the colon, a value that is neither number nor text, and more digits
  // than a uint64_t can have.
  for (const ScriptObject& id :
       {ScriptObject("host.reset"), ScriptObject(3), ScriptObject("d:1"), ScriptObject("dx:1"), ScriptObject("d1:"),
        ScriptObject("d1:{}"), ScriptObject("d1:[1]"), ScriptObject("d99999999999999999999999:1")}) {
    SCOPED_TRACE(id.dump());
    EXPECT_EQ(untagCallId(id), std::nullopt);
  }
}

TEST(PagePolicy, AStopWatchNamesItsWatchAsTheWatchWasTagged) {
  // Both "5" and 5 must end as d7:5, because the watch was tagged from the number. A text that is
  // no number is tagged as a text, true is left alone, and so are the ids of another method or of
  // a call whose plugin is not a text.
  struct Case {
    ScriptObject message;
    ScriptObject id;  // options.id afterwards
  } cases[] = {
      {{{"plugin", "Filesystem"}, {"method", "stopWatch"}, {"options", {{"id", "5"}}}}, tagCallId(7, 5)},
      {{{"plugin", "Filesystem"}, {"method", "stopWatch"}, {"options", {{"id", 5}}}}, tagCallId(7, 5)},
      {{{"plugin", "Filesystem"}, {"method", "stopWatch"}, {"options", {{"id", "w"}}}}, tagCallId(7, "w")},
      {{{"plugin", "Filesystem"}, {"method", "stopWatch"}, {"options", {{"id", true}}}}, true},
      {{{"plugin", "Filesystem"}, {"method", "readFile"}, {"options", {{"id", "5"}}}}, "5"},
      {{{"plugin", 3}, {"method", "stopWatch"}, {"options", {{"id", "5"}}}}, "5"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    tagCallReferences(7, c.message);
    EXPECT_EQ(c.message["options"]["id"], c.id);
  }
  ScriptObject noOptions = {{"plugin", "Filesystem"}, {"method", "stopWatch"}, {"options", "x"}};
  tagCallReferences(7, noOptions);
  EXPECT_EQ(noOptions["options"], "x");
}

// Keeps everything it is given, one list per kind of outcome, so a test can compare list sizes
// after a single routePageMessage call.
class RecordingSink : public PageMessageSink {
 public:
  std::vector<std::string> refusals;
  std::vector<std::pair<std::string, ScriptObject>> requests;
  std::vector<ScriptObject> calls, sent;
  void refused(const std::string& reason) override { refusals.push_back(reason); }
  void hostRequest(const std::string& kind, const ScriptObject& payload, const ScriptObject& hostId) override {
    requests.emplace_back(kind, ScriptObject{{"payload", payload}, {"hostId", hostId}});
  }
  void call(ScriptObject message) override { calls.push_back(std::move(message)); }
  void send(const ScriptObject& message) override { sent.push_back(message); }
};

TEST(PagePolicy, EveryPageMessageTakesOneRoute) {
  const std::string page = "app://localhost/index.html";
  struct Case {
    std::string text;
    std::string pageUri;
    // Expected list sizes. sent is 1 only where an accepted call with an id is malformed; a wrong
    // token, a foreign page, unreadable text and bad host requests are refused without an answer.
    size_t refusals, requests, calls, sent;
  } cases[] = {
      {R"({"token":"t","host":"focus","hostId":1,"payload":{"editable":true}})", page, 0, 1, 0, 0},
      {R"({"token":"t","host":"focus","hostId":{},"payload":null})", page, 1, 0, 0, 0},
      {R"({"token":"t","host":5,"hostId":1})", page, 1, 0, 0, 0},
      {R"({"token":"t","id":1,"plugin":"App","method":"getInfo","options":{}})", page, 0, 0, 1, 0},
      {R"({"token":"t","id":2,"plugin":"App","method":7,"options":{}})", page, 1, 0, 0, 1},
      {R"({"token":"t","id":3,"plugin":"App","method":"getInfo","options":{},"parts":["a"]})", page, 1, 0, 0, 1},
      {R"({"token":"x","id":1,"plugin":"App","method":"getInfo","options":{}})", page, 1, 0, 0, 0},
      {R"({"token":"t","id":1,"plugin":"App","method":"getInfo","options":{}})", "https://evil.test/", 1, 0, 0, 0},
      {"not json", page, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingSink sink;
    // No side texts are passed, so the row with "parts":["a"] has one name for no text and is
    // rejected.
    routePageMessage(c.text, {}, c.pageUri, "t", sink);
    EXPECT_EQ(sink.refusals.size(), c.refusals);
    EXPECT_EQ(sink.requests.size(), c.requests);
    EXPECT_EQ(sink.calls.size(), c.calls);
    EXPECT_EQ(sink.sent.size(), c.sent);
    for (const auto& m : sink.sent) EXPECT_TRUE(m.contains("reject")) << m.dump();
  }
}

TEST(PagePolicy, TheLongestRoutePrefixServesAndThePageApiIsServedToEveryPage) {
  SchemeRoutes routes;
  // The short prefix goes in first, so the test fails if serve just takes routes in the order they
  // were added.
  routes.add("/", [](std::string_view rest) { return ServedResponse{200, "page", std::string(rest), {}}; });
  routes.add("/_travine/", [](std::string_view rest) { return ServedResponse{200, "api", std::string(rest), {}}; });
  auto api = routes.serve("/_travine/travine.mjs");
  EXPECT_EQ(api.contentType, "api");
  EXPECT_EQ(api.body, "travine.mjs");
  // Shares "/_travine" but not the closing slash, so it falls to the "/" route, whose remainder
  // has no leading slash.
  auto page = routes.serve("/_travinex/a.js");
  EXPECT_EQ(page.contentType, "page");
  EXPECT_EQ(page.body, "_travinex/a.js");
  EXPECT_EQ(SchemeRoutes().serve("/x").status, 404);

  auto module = pageApiFile("travine.mjs");
  ASSERT_TRUE(module.has_value());
  EXPECT_NE(module->find("export const Plugins"), std::string_view::npos);
  EXPECT_TRUE(pageApiFile("travine.d.mts").has_value());
  EXPECT_TRUE(pageApiFile("types/index.d.ts").has_value());
  EXPECT_FALSE(pageApiFile("../travine.mjs").has_value());
  EXPECT_FALSE(pageApiFile("").has_value());
}

TEST(PagePolicy, TheBridgeScriptStartsWithTheSafeAreaInsets) {
  auto script = bridgeScript("tok", R"({"top":47,"right":0,"bottom":34,"left":0})");
  EXPECT_NE(script.find(R"(parse('{"top":47,"right":0,"bottom":34,"left":0}'))"), std::string::npos);
  // Quotes and backslashes cannot end the script text early.
  auto hostile = bridgeScript("tok", R"({"x":"')+alert(1)//"})");
  // The single quote in the value comes out behind a backslash, which leaves the script text open
  // until the quote after the closing brace; double quotes pass unchanged.
  EXPECT_NE(hostile.find(R"(parse('{"x":"\')+alert(1)//"}'))"), std::string::npos);
}

TEST(PagePolicy, EveryPageGetsTheImportMapBeforeItsFirstScript) {
  const std::string map(kPageApiImportMap);
  struct Case {
    // Matching ignores case, but the page itself comes back as written: the HEAD tag with lang=en
    // keeps its capitals, and the map follows the end of the tag, attributes included.
    std::string html, expected;
  } cases[] = {
      {"<!doctype html><html><head><title>x</title><script type=module src=main.mjs></script>",
       "<!doctype html><html><head>" + map + "<title>x</title><script type=module src=main.mjs></script>"},
      {"<!DOCTYPE html>\n<HEAD lang=en><script>", "<!DOCTYPE html>\n<HEAD lang=en>" + map + "<script>"},
      {"<!doctype html><html lang=\"en\"><script type=module>",
       "<!doctype html><html lang=\"en\">" + map + "<script type=module>"},
      {"<!doctype html><script type=\"module\" src=\"main.mjs\"></script>",
       "<!doctype html>" + map + "<script type=\"module\" src=\"main.mjs\"></script>"},
      // A <header> is not the <head>; a head after the first script is too late.
      {"<header>h</header><script></script>", map + "<header>h</header><script></script>"},
      {"<script>1</script><head>", map + "<script>1</script><head>"},
      {"", map},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    // Starts as true, so the false expected below proves that the function wrote it.
    bool own = true;
    EXPECT_EQ(withPageApiImportMap(c.html, &own), c.expected);
    EXPECT_FALSE(own);
  }
  std::string ownMap = "<!doctype html><script type=\"importmap\">{\"imports\":{}}</script>";
  // The page has a map of its own and must come back byte for byte. own starts as false, so that
  // true can only come from the call.
  bool own = false;
  EXPECT_EQ(withPageApiImportMap(ownMap, &own), ownMap);
  EXPECT_TRUE(own);
}

}  // namespace

TEST(PagePolicyDev, OnlyLoopbackDevServersGetAnOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
      {"http://localhost:5173/src/index.html", "http://localhost:5173"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://127.0.0.1/", "https://127.0.0.1"},
      {"HTTP://LOCALHOST:3000", "http://localhost:3000"},
      {"http://127.0.0.2:5173/", ""},
      {"http://localhost.example:5173/", ""},
      {"http://127.0.0.1.example/", ""},
      {"http://user@127.0.0.1:5173/", ""},
      {"http://192.168.1.4:5173/", ""},
      {"http://127.0.0.1:abc/", ""},
      {"ws://127.0.0.1:5173/", ""},
      {"file:///tmp/index.html", ""},
      {"app://localhost/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(loopbackDevOrigin(c.url), c.origin);
  }
}

TEST(PagePolicyDev, TheDevOriginGetsTheBridgeAndNoOtherOrigin) {
  const std::string token = "abc";
  const std::string message = R"({"token":"abc","id":1,"plugin":"App","method":"getInfo"})";
  struct Case {
    const char* page;
    const char* devOrigin;
    bool accepted;
  } cases[] = {
      {"app://localhost/index.html", "", true},
      {"http://127.0.0.1:5173/", "", false},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173", true},
      {"http://127.0.0.1:5173/deep/page?x#y", "http://127.0.0.1:5173", true},
      {"http://127.0.0.1:5174/", "http://127.0.0.1:5173", false},
      {"http://localhost:5173/", "http://127.0.0.1:5173", false},
      {"https://example.org/", "http://127.0.0.1:5173", false},
      {"app://localhost/index.html", "http://127.0.0.1:5173", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " with " + c.devOrigin);
    EXPECT_EQ(acceptBridgeMessage(message, c.page, token, c.devOrigin).has_value(), c.accepted);
    EXPECT_EQ(isBridgedPageUri(c.page, c.devOrigin), c.accepted);
  }
}

TEST(PagePolicy, AQuotedSpecifierIsFoundWhereTheScriptWritesIt) {
  // Each line uses another kind of quote. On the first, the opening quote follows 21 characters,
  // which gives column 22.
  const std::string text = "import { Host } from 'travine';\nimport _ from \"lodash\";\nconst x = `lodash/fp`;\n";
  struct Case {
    const char* specifier;
    // "lodash/" occurs in the text but is followed by an 'f' and not by a quote, so it is not
    // found.
    std::optional<std::pair<size_t, size_t>> at;
  } cases[] = {
      {"travine", std::pair<size_t, size_t>{1, 22}},
      {"lodash", std::pair<size_t, size_t>{2, 15}},
      {"lodash/fp", std::pair<size_t, size_t>{3, 11}},
      {"Host", std::nullopt},  // not quoted
      {"lodash/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    EXPECT_EQ(findQuotedSpecifier(text, c.specifier), c.at);
  }
}

TEST(PagePolicyDev, TheAppsPolicyLetsTheHostsImportMapThroughAndNothingElseInline) {
  // The hash of the import map's script text, as a page would compute it.
  std::string_view map = kPageApiImportMap;
  auto open = map.find('>') + 1;
  std::string body(map.substr(open, map.rfind("</script>") - open));
  // Takes another way to the digest than the code under test: GLib gives it as hex here, and -1
  // makes it read up to the NUL.
  gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, body.c_str(), -1);
  ASSERT_NE(hex, nullptr);
  guint8 digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<guint8>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  g_free(hex);
  gchar* b64 = g_base64_encode(digest, sizeof digest);
  std::string hash = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  struct Case {
    // The rows cover a script-src that gains the hash, a script-src made from default-src, both
    // script directives at once, stray spaces with mixed case, and a policy that does not limit
    // scripts and stays as it is.
    std::string policy, expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self'; object-src 'none'",
       "default-src 'self'; script-src 'self' " + hash + "; object-src 'none'"},
      {"default-src 'self'", "default-src 'self'; script-src 'self' " + hash},
      {"script-src-elem 'self'; script-src 'self'", "script-src-elem 'self' " + hash + "; script-src 'self' " + hash},
      {"  Script-Src 'self' ;img-src data:", "script-src 'self' " + hash + "; img-src data:"},
      {"img-src 'self'", "img-src 'self'"},
      {"default-src 'none'", "default-src 'none'; script-src 'none' " + hash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(policyAllowingImportMap(c.policy), c.expected);
  }
}
