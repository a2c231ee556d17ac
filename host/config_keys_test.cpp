/*
 * Feeds small JSON texts to the two functions that return warnings and compares the complete lists
 * of lines. Nothing is printed and no files are read, so the source names are just labels that
 * must show up at the front of each line.
 */
#include "host/config_keys.h"

#include <gtest/gtest.h>

namespace {

// An empty list of warnings means that the text must pass without remark.
struct Case {
  const char* name;
  const char* json;
  std::vector<std::string> warnings;
};

// The rows cover both levels at which a key can be wrong, and the nested ones must be named by
// their full path. The row for App relies on that plugin being registered in the test program, or
// its name would be reported as unknown.
TEST(ConfigKeys, ConfigFileWarningsNameTheKey) {
  const Case cases[] = {
      {"the shipped keys",
       R"({"scrollingEnabled":true,"backgroundColor":"#112233","pluginClasses":["AppPlugin"],
         "pluginLibraries":["a.so"],"plugins":{"StatusBar":{"overlaysWebView":false,"style":"DARK","backgroundColor":"#000000"},
         "Keyboard":{"resize":"body","style":"DARK","autoBackdropColor":"dom"}}})",
       {}},
      {"unknown top-level key", R"({"scrollEnabled":true})", {"c.json: unknown key \"scrollEnabled\" is ignored"}},
      {"wrong type",
       R"({"scrollingEnabled":"yes"})",
       {"c.json: key \"scrollingEnabled\" should be a boolean; it is ignored"}},
      {"list of texts",
       R"({"pluginLibraries":["a.so",5]})",
       {"c.json: key \"pluginLibraries\" should be a list of texts; it is ignored"}},
      {"plugin key misspelt",
       R"({"plugins":{"Keyboard":{"resizeMode":"body"}}})",
       {"c.json: unknown key \"plugins.Keyboard.resizeMode\" is ignored"}},
      {"plugin key of the wrong type",
       R"({"plugins":{"StatusBar":{"overlaysWebView":"true"}}})",
       {"c.json: key \"plugins.StatusBar.overlaysWebView\" should be a boolean; it is ignored"}},
      {"unknown plugin",
       R"({"plugins":{"Statusbar":{}}})",
       {"c.json: key \"plugins.Statusbar\" names no plugin of this app; it is ignored"}},
      {"plugin settings not an object",
       R"({"plugins":{"Keyboard":"native"}})",
       {"c.json: key \"plugins.Keyboard\" should be an object; it is ignored"}},
      {"a registered plugin's own keys are its own", R"({"plugins":{"App":{"anything":1}}})", {}},
      {"not an object at all", R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole list, so a missing line, an extra one or a different order fails.
    EXPECT_EQ(configKeyWarnings(ScriptObject::parse(c.json), "c.json"), c.warnings);
  }
}

// The first text holds every known key with a fitting value plus two misspelt ones, so exactly two
// lines are expected.
TEST(ConfigKeys, InfoPlistWarningsNameTheKey) {
  auto info = nlohmann::json::parse(R"({"CFBundleDisplayName":"A","CFBundleIdentifier":"a.b","CFBundleVersion":"1",
      "CFBundleShortVersionString":"1.0","CFBundleDevelopmentRegion":"en","CFBundleLocalizations":["en"],
      "UIApplicationSceneManifest":{},"CFBundleVersoin":"2","CFBundleLocalizations2":1,
      "CFBundleURLTypes":[{"CFBundleURLSchemes":["a"]}],"CFBundleDocumentTypes":[]})");
  // The lines come in alphabetical order because nlohmann::json sorts its keys, although
  // "CFBundleVersoin" comes first in the text.
  EXPECT_EQ(infoPlistKeyWarnings(info, "Info.plist"),
            (std::vector<std::string>{"Info.plist: unknown key \"CFBundleLocalizations2\" is ignored",
                                      "Info.plist: unknown key \"CFBundleVersoin\" is ignored"}));
  EXPECT_EQ(infoPlistKeyWarnings(nlohmann::json::parse(R"({"CFBundleIdentifier":7})"), "Info.plist"),
            (std::vector<std::string>{"Info.plist: key \"CFBundleIdentifier\" should be text; it is ignored"}));
  // An object is not accepted where a list belongs, even when it is empty.
  EXPECT_EQ(infoPlistKeyWarnings(nlohmann::json::parse(R"({"CFBundleURLTypes":{}})"), "Info.plist"),
            (std::vector<std::string>{"Info.plist: key \"CFBundleURLTypes\" should be a list; it is ignored"}));
}

}  // namespace
