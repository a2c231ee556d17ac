/*
 * Checks the class registry by adding one plugin class that does nothing, then offering clashing
 * and incomplete ones, which have to be refused without changing the count. The registry lives as
 * long as the process, so the added class stays there for tests that run later. The library tests
 * use only paths that do not exist.
 */
#include "host/plugin_registry.h"

#include <gtest/gtest.h>

namespace {

// Implements the least that can be constructed: an empty method table, and an invoke that refuses
// each name.
class QuietPlugin : public PluginBase {
 public:
  using PluginBase::PluginBase;
  std::string getIdentifier() const override { return "QuietPlugin"; }
  std::string getJsName() const override { return "Quiet"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return {}; }
  bool invoke(const std::string&, const PluginCallRef&) override { return false; }
};

TEST(PluginRegistry, AClassOfOnesOwnJoinsAfterOursAndTakesNoNameTwice) {
  // Later sizes are compared with this count, not a fixed number, so classes registered earlier in
  // the process do not matter.
  const size_t before = pluginClasses().size();
  ASSERT_TRUE(registerPluginClass(travine::pluginClassOf<QuietPlugin>("QuietPlugin", "Quiet")));
  ASSERT_EQ(pluginClasses().size(), before + 1);
  EXPECT_EQ(pluginClasses().front().className, "AppPlugin");
  EXPECT_EQ(pluginClasses().back().jsName, "Quiet");
  auto made = pluginClasses().back().create({}, "QuietPlugin", "Quiet");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getJsName(), "Quiet");

  struct Refused {
    const char* className;
    const char* jsName;
    const char* message;
  };
  // The first two rows clash on the class name, the third on the script name alone, and the last
  // two fail on an empty name before any comparison.
  const Refused cases[] = {
      {"QuietPlugin", "Other", "plugin class QuietPlugin is already registered"},
      {"FilesystemPlugin", "Files", "plugin class FilesystemPlugin is already registered"},
      {"MyApp", "App", "plugin name App is already taken by AppPlugin"},
      {"", "Nameless", "a plugin class needs a class name, a script name and a constructor"},
      {"NoScriptName", "", "a plugin class needs a class name, a script name and a constructor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    auto added = registerPluginClass(travine::pluginClassOf<QuietPlugin>(c.className, c.jsName));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), c.message);
  }
  // Both names are free here, so only the empty constructor function can cause the refusal.
  EXPECT_FALSE(registerPluginClass(PluginClass{"NoConstructor", "None", nullptr}));
  EXPECT_EQ(pluginClasses().size(), before + 1);
}

TEST(PluginRegistry, ALibraryThatIsNotThereIsNamed) {
  auto loaded = loadPluginLibrary("/nonexistent/libnothing.so");
  ASSERT_FALSE(loaded);
  // Only the text up to the colon is compared; the rest comes from dlerror() and its wording
  // depends on the system.
  EXPECT_NE(loaded.error().find("cannot load plugin library /nonexistent/libnothing.so: "), std::string::npos);
}

TEST(PluginRegistry, AConfigWithoutLibrariesLoadsNothing) {
  EXPECT_TRUE(loadPluginLibraries("/nonexistent/config.json"));
}

}  // namespace
