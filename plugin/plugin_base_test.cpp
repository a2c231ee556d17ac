// The method table helpers: a row's name reaches that row's member and no
// other, and the declaration is the table's rows in order.
#include "plugin/plugin_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each handler ignores its call and logs its own name in `ran`, so a test can tell which member
// ran and how often, and may pass a null call.
class CountingPlugin : public PluginBase {
 public:
  std::string getIdentifier() const override { return "CountingPlugin"; }
  std::string getJsName() const override { return "Counting"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void first(const PluginCallRef&) { ran.push_back("first"); }
  void second(const PluginCallRef&) { ran.push_back("second"); }
  void third(const PluginCallRef&) { ran.push_back("third"); }

  std::vector<std::string> ran;
};

// Stands after the class because the rows take the addresses of its members, and before the two
// methods below, which read it.
constexpr PluginMethod<CountingPlugin> kMethods[] = {
    {"first", kReturnPromise, &CountingPlugin::first},
    {"second", kReturnCallback, &CountingPlugin::second},
    {"third", kReturnPromise, &CountingPlugin::third},
};

std::vector<PluginMethodEntry> CountingPlugin::getPluginMethods() const { return declaredMethods(kMethods); }

bool CountingPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

TEST(PluginMethodTable, DeclaresItsRowsInOrder) {
  CountingPlugin plugin;
  // The return kinds are spelled out rather than taken from the constants, so a changed constant
  // fails here too.
  EXPECT_EQ(plugin.getPluginMethods(),
            (std::vector<PluginMethodEntry>{{"first", "promise"}, {"second", "callback"}, {"third", "promise"}}));
}

TEST(PluginMethodTable, EachNameRunsItsOwnMemberOnce) {
  for (const char* name : {"first", "second", "third"}) {
    SCOPED_TRACE(name);
    CountingPlugin plugin;
    EXPECT_TRUE(plugin.invoke(name, nullptr));
    EXPECT_EQ(plugin.ran, std::vector<std::string>{name});
  }
}

TEST(PluginMethodTable, AnyOtherNameRunsNothing) {
  // The empty name meets the guard in dispatchMethod before any first letter is read; "firs" and
  // "first " pass the first-letter test and must fail the full comparison.
  for (const char* name : {"", "First", "first ", "firs", "firstsecond", "fourth", "getUri"}) {
    SCOPED_TRACE(name);
    CountingPlugin plugin;
    EXPECT_FALSE(plugin.invoke(name, nullptr));
    EXPECT_TRUE(plugin.ran.empty());
  }
}

}  // namespace
