// Every plugin of ours, through the registry that constructs them: the
// script API each declares, that each declared name reaches a method of the
// plugin, and that no other name runs anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/plugin_registry.h"
#include "platform/dispatch/background_queue.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/test_support.h"
#include "tests/support/virtual_main.h"

namespace {

using Methods = std::vector<PluginMethodEntry>;

struct Declaration {
  const char* className;
  const char* jsName;
  Methods methods;
};

Methods promises(std::initializer_list<const char*> names) {
  Methods out;
  for (const char* n : names) out.push_back({n, kReturnPromise});
  return out;
}

// The script-facing protocol: class, script name and method table in order.
const std::vector<Declaration>& ourPlugins() {
  static const std::vector<Declaration> plugins = {
      {"AppPlugin", "App",
       promises({"exitApp", "getInfo", "getAppLanguage", "getLaunchUrl", "getState", "minimizeApp",
                 "toggleBackButtonHandler"})},
      {"TRVBrowserPlugin", "Browser", promises({"open", "close"})},
      {"FilesystemPlugin",
       "Filesystem",
       {{"readFile", kReturnPromise},
        {"readFileInChunks", kReturnCallback},
        {"writeFile", kReturnPromise},
        {"appendFile", kReturnPromise},
        {"deleteFile", kReturnPromise},
        {"mkdir", kReturnPromise},
        {"rmdir", kReturnPromise},
        {"readdir", kReturnPromise},
        {"getUri", kReturnPromise},
        {"stat", kReturnPromise},
        {"rename", kReturnPromise},
        {"copy", kReturnPromise},
        {"checkPermissions", kReturnPromise},
        {"requestPermissions", kReturnPromise},
        {"downloadFile", kReturnPromise},
        // Beyond the file API, after it.
        {"getPageUrl", kReturnPromise},
        {"uploadFile", kReturnPromise},
        {"hashFile", kReturnPromise},
        {"getFreeSpace", kReturnPromise},
        {"watch", kReturnCallback},
        {"stopWatch", kReturnPromise},
        {"cancelDownload", kReturnPromise}}},
      {"HapticsPlugin", "Haptics",
       promises({"impact", "notification", "selectionStart", "selectionChanged", "selectionEnd", "vibrate"})},
      {"KeyboardPlugin", "Keyboard",
       promises({"show", "hide", "setAccessoryBarVisible", "setStyle", "setResizeMode", "getResizeMode", "setScroll"})},
      {"SharePlugin", "Share", promises({"canShare", "share"})},
      {"StatusBarPlugin", "StatusBar",
       promises({"setStyle", "setBackgroundColor", "show", "hide", "getInfo", "setOverlaysWebView"})},
  };
  return plugins;
}

const PluginClass* registered(const std::string& className) {
  for (const auto& cls : pluginClasses())
    if (cls.className == className) return &cls;
  return nullptr;
}

TEST(PluginMethods, EachPluginDeclaresItsScriptApiInOrderAndTheSameEachTime) {
  for (const auto& d : ourPlugins()) {
    SCOPED_TRACE(d.className);
    const auto* cls = registered(d.className);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->jsName, d.jsName);
    auto plugin = cls->create({}, d.className, d.jsName);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getIdentifier(), d.className);
    EXPECT_EQ(plugin->getJsName(), d.jsName);
    // Read twice: the Keyboard builds its table anew for each read.
    EXPECT_EQ(plugin->getPluginMethods(), d.methods);
    EXPECT_EQ(plugin->getPluginMethods(), d.methods);
  }
}

// Names that are no method of `own`: case and spacing variants of its own
// names, and the other plugins' names.
std::vector<std::string> foreignNames(const Methods& own) {
  std::set<std::string> mine;
  for (const auto& e : own) mine.insert(e.name);
  std::set<std::string> out = {"", "addListener ", "nope"};
  for (const auto& e : own) {
    std::string upper = e.name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    out.insert(upper);
    out.insert(e.name + " ");
    out.insert(e.name + "()");
  }
  for (const auto& d : ourPlugins())
    for (const auto& e : d.methods) out.insert(e.name);
  std::vector<std::string> result;
  for (const auto& n : out)
    if (!mine.contains(n)) result.push_back(n);
  return result;
}

TEST(PluginMethods, EveryDeclaredNameRunsAMethodAndNoOtherNameRunsAny) {
  testing_support::VirtualMain main;
  // Work handed to the background queue runs when drained here, as the main queue's does.
  auto background = std::make_shared<dispatch::ManualQueue>(dispatch::realClock());
  dispatch::installBackgroundQueue(background);
  auto sink = std::make_shared<testing_support::RecordingSink>();
  int id = 0;
  for (const auto& d : ourPlugins()) {
    SCOPED_TRACE(d.className);
    const auto* cls = registered(d.className);
    ASSERT_NE(cls, nullptr);
    // No bridge: every step that needs one is skipped, and each call is still
    // answered (a call dropped unanswered is a contract breach).
    auto plugin = cls->create({}, d.className, d.jsName);
    ASSERT_NE(plugin, nullptr);
    for (const auto& entry : plugin->getPluginMethods()) {
      SCOPED_TRACE(entry.name);
      auto call = testing_support::makeCall(sink, ++id, d.jsName, entry.name);
      EXPECT_TRUE(plugin->invoke(entry.name, call));
      main.drain();
      background->drain();
      // Answered, or still open as a callback method may be.
      if (!sink->answerFor(call->callbackId())) {
        EXPECT_EQ(entry.returnType, kReturnCallback);
      }
      call->setKeepAlive(false);
    }
    for (const auto& name : foreignNames(d.methods)) {
      SCOPED_TRACE("not " + name);
      size_t answers = sink->answers.size();
      auto call = testing_support::makeCall(sink, ++id, d.jsName, name);
      EXPECT_FALSE(plugin->invoke(name, call));
      main.drain();
      // Refused, for the bridge to answer as unknown: nothing ran to answer it.
      EXPECT_EQ(sink->answers.size(), answers);
      // The bridge's answer is not part of this test; the call may go unanswered.
      call->setKeepAlive(true);
    }
  }
  dispatch::installBackgroundQueue(nullptr);
}

}  // namespace
