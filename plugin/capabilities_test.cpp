/*
 * Exercises the rules from JSON text to answer: each test parses a small configuration with
 * fromJson, then asks the result about calls and URLs or expects an error. Table-driven cases set
 * a SCOPED_TRACE, so a failure shows which entry caused it. ASSERT_TRUE guards the loaded rules,
 * because dereferencing an expected that holds an error is undefined.
 */
#include "plugin/capabilities.h"

#include <gtest/gtest.h>

namespace {

TEST(Capabilities, WithoutRulesEverythingIsAllowed) {
  auto caps = Capabilities::fromJson(ScriptObject::object());
  ASSERT_TRUE(caps.has_value());
  EXPECT_TRUE(caps->allowsCall("Filesystem", "readFile"));
  EXPECT_TRUE(caps->allowsCall("Anything", "at all"));
  EXPECT_TRUE(caps->rawPaths);
  EXPECT_TRUE(caps->allowsTransferTo("https://anywhere.example/x"));
  EXPECT_FALSE(caps->contentSecurityPolicy);
}

// Names match with their case, so "app" and "getinfo" fail. Listener methods pass for App though
// only getInfo is listed, but fail for Filesystem, which has no entry.
TEST(Capabilities, PluginRulesNameMethodsOrAll) {
  auto caps = Capabilities::fromJson(ScriptObject::parse(R"({"plugins": {"App": ["getInfo"], "Haptics": "*"}})"));
  ASSERT_TRUE(caps.has_value()) << caps.error();
  struct Case {
    const char* plugin;
    const char* method;
    bool allowed;
  } cases[] = {
      {"App", "getInfo", true},
      {"App", "exitApp", false},
      {"App", "addListener", true},
      {"App", "removeAllListeners", true},
      {"Haptics", "vibrate", true},
      {"Filesystem", "readFile", false},
      {"Filesystem", "addListener", false},
      {"app", "getInfo", false},
      {"App", "getinfo", false},
      {"App", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + "." + c.method);
    EXPECT_EQ(caps->allowsCall(c.plugin, c.method), c.allowed);
  }
}

TEST(Capabilities, TransferOriginsMatchSchemeHostAndPort) {
  auto caps = Capabilities::fromJson(
      ScriptObject::parse(R"({"transferOrigins": ["https://files.example.org", "http://127.0.0.1:8080"]})"));
  ASSERT_TRUE(caps.has_value()) << caps.error();
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://files.example.org/a.bin", true},
      {"HTTPS://Files.Example.org:443/a?b#c", true},
      {"https://files.example.org", true},
      {"http://files.example.org/a.bin", false},
      {"https://files.example.org:8443/a", false},
      {"https://files.example.org.evil.test/a", false},
      {"https://evil.test/?https://files.example.org", false},
      {"https://user@files.example.org/a", false},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1/x", false},
      {"http://localhost:8080/x", false},
      {"ftp://files.example.org/a", false},
      {"files.example.org/a", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(caps->allowsTransferTo(c.url), c.allowed);
  }
}

// In these raw strings \r\n stays a JSON escape, so the JSON parser produces the line break that
// the policy check refuses.
TEST(Capabilities, AWrongRuleIsAnErrorNotAnAllowance) {
  const char* bad[] = {
      R"([])",
      R"({"plugins": []})",
      R"({"plugins": {"App": "getInfo"}})",
      R"({"plugins": {"App": [1]}})",
      R"({"rawPaths": "no"})",
      R"({"transferOrigins": "https://a.example"})",
      R"({"transferOrigins": ["https://a.example/path"]})",
      R"({"transferOrigins": ["file:///etc"]})",
      R"({"transferOrigins": [7]})",
      R"({"contentSecurityPolicy": 1})",
      R"({"contentSecurityPolicy": "default-src 'self'\r\nX-Other: 1"})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Every text is valid JSON, so the failure comes from fromJson and not from parse.
    EXPECT_FALSE(Capabilities::fromJson(ScriptObject::parse(text)).has_value());
  }
}

// Empty lists count as rules, unlike absent ones: App may call no ordinary method, and no transfer
// is allowed.
TEST(Capabilities, ReadsEveryRule) {
  auto caps = Capabilities::fromJson(ScriptObject::parse(
      R"({"plugins": {"App": []}, "rawPaths": false, "transferOrigins": [], "contentSecurityPolicy": "default-src 'self'"})"));
  ASSERT_TRUE(caps.has_value()) << caps.error();
  EXPECT_FALSE(caps->allowsCall("App", "getInfo"));
  EXPECT_FALSE(caps->rawPaths);
  EXPECT_FALSE(caps->allowsTransferTo("https://a.example/"));
  EXPECT_EQ(caps->contentSecurityPolicy, "default-src 'self'");
}

}  // namespace
