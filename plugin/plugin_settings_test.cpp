#include "plugin/plugin_settings.h"

#include <gtest/gtest.h>

namespace {

const ScriptObject kSettings = ScriptObject::parse(R"({
  "text": "hi", "flag": true, "int": 5, "whole": 5.0, "half": 5.5, "negative": -3, "huge": 1e300,
  "list": [1, "two", {"three": 3}], "object": {"nested": {"deep": [true]}}, "nothing": null
})");

TEST(PluginSettingsTest, EveryJsonTypeReadsAsItselfAndOtherTypesReadAsAbsent) {
  PluginSettings s(kSettings);
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<int64_t> integer;
    bool list, object;
  } cases[] = {
      {"text", "hi", {}, {}, false, false},  {"flag", {}, {}, {}, false, false},
      {"int", {}, 5, 5, false, false},       {"whole", {}, 5, 5, false, false},
      {"half", {}, 5.5, {}, false, false},   {"negative", {}, -3, -3, false, false},
      {"huge", {}, 1e300, {}, false, false}, {"list", {}, {}, {}, true, false},
      {"object", {}, {}, {}, false, true},   {"nothing", {}, {}, {}, false, false},
      {"missing", {}, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s.getString(c.key, std::nullopt), c.text);
    EXPECT_EQ(s.getNumber(c.key), c.number);
    EXPECT_EQ(s.getInt(c.key), c.integer);
    EXPECT_EQ(s.getArray(c.key) != nullptr, c.list);
    EXPECT_EQ(s.getObject(c.key) != nullptr, c.object);
    EXPECT_EQ(s.get(c.key) != nullptr, std::string(c.key) != "missing");
  }
  EXPECT_TRUE(s.getBool("flag", false));
  EXPECT_TRUE(s.getBool("int", true));  // not a boolean: the default
  ASSERT_NE(s.getArray("list"), nullptr);
  EXPECT_EQ((*s.getArray("list"))[2]["three"], 3);
  ASSERT_NE(s.getObject("object"), nullptr);
  EXPECT_EQ((*s.getObject("object"))["nested"]["deep"][0], true);
  EXPECT_TRUE(s.get("nothing")->is_null());
}

TEST(PluginSettingsTest, CopiesShareTheirValuesAndWhatTheyReturnOutlivesTheCopy) {
  const ScriptObject* list = nullptr;
  PluginSettings kept(kSettings);
  {
    PluginSettings copy = kept;
    EXPECT_TRUE(copy.sharesValuesWith(kept));
    list = copy.getArray("list");
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list, kept.getArray("list"));
}

TEST(PluginSettingsTest, SettingsThatAreNotAnObjectReadAsEmpty) {
  for (const auto& value : {ScriptObject(5), ScriptObject::array({1}), ScriptObject(nullptr), ScriptObject("x")}) {
    SCOPED_TRACE(value.dump());
    PluginSettings s(value);
    EXPECT_TRUE(s.values().is_object());
    EXPECT_TRUE(s.values().empty());
    EXPECT_EQ(s.get("x"), nullptr);
  }
  EXPECT_TRUE(PluginSettings(std::shared_ptr<const ScriptObject>()).values().empty());
}

}  // namespace
