/*
 * Tests how AppConfiguration takes in its JSON: which file texts load at all, how values of the
 * wrong type fall back to defaults, and who owns the plugin settings. The first test goes through
 * a real file in a temporary folder and load; the others give parsed JSON straight to fromJson.
 */
#include "host/app_configuration.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

// The configuration file is read through the bridge's strict parser, so a
// file the page could never send as a message is no configuration either.
TEST(AppConfigurationTest, TheFileIsParsedAsStrictlyAsAMessage) {
  struct Case {
    const char* name;
    std::string text;
    bool loads;
  };
  // The nesting counts include the outer object: 127 arrays inside it make 128 levels and load,
  // 200 make 201 and do not. The NUL case needs its explicit length of 3, since a plain literal
  // would end at the NUL and leave a valid "{}".
  const std::vector<Case> cases = {
      {"empty object", "{}", true},
      {"with a byte order mark", "\xEF\xBB\xBF{\"allowedOrigins\": [\"https://example.org\"]}", true},
      {"nesting at the limit", "{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}", true},
      {"not JSON", "not json", false},
      {"NUL inside", std::string("{}\0", 3), false},
      {"nesting past the limit", "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}", false},
      {"invalid UTF-8", "{\"x\": \"\xC0\xAF\"}", false},
      {"two values", "{} {}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("config.json", c.text);
    auto loaded = AppConfiguration::load(dir.file("config.json"));
    ASSERT_EQ(loaded.has_value(), c.loads) << (loaded ? "" : loaded.error());
    if (!c.loads) {
      // The file exists and can be read, so the failure must come from the parser and not carry
      // the "cannot read" message.
      EXPECT_EQ(loaded.error(), "configuration " + dir.file("config.json") + " is not valid JSON");
    }
  }
}

TEST(AppConfigurationTest, StorageAndInspectorKeysTakeOnlyBooleans) {
  // The wrong types are picked to show that nothing is converted: "no", 1, null and "yes" all
  // leave storage on and the inspector off.
  struct Case {
    const char* json;
    bool persistentStorage, inspector;
  } cases[] = {
      {"{}", true, false},
      {R"({"persistentStorage": false, "inspector": true})", false, true},
      {R"({"persistentStorage": "no", "inspector": 1})", true, false},
      {R"({"persistentStorage": null, "inspector": "yes"})", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto json = ScriptObject::parse(c.json);
    auto config = AppConfiguration::fromJson(json);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->persistentStorage, c.persistentStorage);
    EXPECT_EQ(config->inspector, c.inspector);
  }
}

TEST(AppConfigurationTest, PluginSettingsAreSharedWithTheConfigurationNotCopiedPerCall) {
  auto config = AppConfiguration::fromJson(ScriptObject::parse(
      R"({"plugins": {"Echo": {"retries": 3, "ratio": 0.5, "hosts": ["a", "b"], "limits": {"max": 9}}}})"));
  ASSERT_TRUE(config.has_value()) << config.error();
  auto first = config->settingsFor("Echo");
  auto second = config->settingsFor("Echo");
  EXPECT_TRUE(first.sharesValuesWith(second));
  // Equal addresses prove sharing, where equal values would also hold for a copy.
  EXPECT_EQ(&first.values(), &(*config->plugins)["Echo"]);
  EXPECT_EQ(first.getInt("retries"), 3);
  EXPECT_EQ(first.getNumber("ratio"), 0.5);
  ASSERT_NE(first.getArray("hosts"), nullptr);
  EXPECT_EQ(first.getArray("hosts")->size(), 2u);
  ASSERT_NE(first.getObject("limits"), nullptr);
  EXPECT_EQ((*first.getObject("limits"))["max"], 9);
  // A reference taken from a temporary stays good: the configuration owns the values.
  const ScriptObject* hosts = config->settingsFor("Echo").getArray("hosts");
  ASSERT_NE(hosts, nullptr);
  EXPECT_EQ((*hosts)[1], "b");
  // An unknown plugin gives empty settings rather than an error.
  EXPECT_TRUE(config->settingsFor("Missing").values().empty());
}

}  // namespace
