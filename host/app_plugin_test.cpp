/*
 * Drives AppPlugin through a real BridgeHost, with a recording connection in place of the page.
 * Requests enter by handleCall and are flushed, the virtual main queue is drained, and answers and
 * events are then read from the recorded messages. Application, the app delegate relay, the
 * notification center, the main bundle and the container root are shared by the whole process, so
 * tests that change them put them back or reset them.
 */
#include "plugins/app/app_plugin.h"

#include <gtest/gtest.h>

#include "host/bridge_host.h"
#include "host/host_app_delegate_relay.h"
#include "host/host_flags.h"
#include "platform/foundation/container.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/uikit/application.h"
#include "plugin/bridge_notifications.h"
#include "tests/support/recording_connection.h"
#include "tests/support/test_support.h"
#include "tests/support/virtual_main.h"

namespace {

using testing_support::RecordingConnection;

class AppPluginTest : public ::testing::Test {
 protected:
  // The shared application and last URL are cleared before the plugin is installed, so neither
  // state nor a launch URL from an earlier test reaches it.
  void SetUp() override {
    uikit::Application::shared().reset();
    HostAppDelegateRelay::shared().setLastUrl(std::nullopt);
    bridge = BridgeHost::create(nullptr, nullptr, connection, AppConfiguration());
    plugin = std::make_shared<AppPlugin>(bridge, "AppPlugin", "App");
    bridge->installPlugin(plugin);
  }
  void TearDown() override {
    uikit::Application::shared().reset();
    HostAppDelegateRelay::shared().setLastUrl(std::nullopt);
  }
  // Sends one request and returns the recorded message with its id, or null if none came. The
  // flush and the drain must both come before the search, as an answer may be produced on the main
  // queue. Messages without an id read as -1, which cannot match because ids start at 1.
  ScriptObject call(const std::string& method) {
    bridge->handleCall(ScriptObject{{"id", ++lastId}, {"plugin", "App"}, {"method", method}});
    bridge->flushCalls();
    main.drain();
    for (auto& m : connection->snapshot())
      if (m.value("id", -1) == lastId) return m;
    return nullptr;
  }
  // Registers the way a page would, through addListener, and takes its id from the same counter as
  // call, so no two requests share one.
  void listen(const std::string& event) {
    bridge->handleCall(ScriptObject{
        {"id", ++lastId}, {"plugin", "App"}, {"method", "addListener"}, {"options", {{"eventName", event}}}});
    bridge->flushCalls();
  }
  // Flattens the recorded events to names in order of arrival, adding the isActive value where the
  // data has one: appStateChange with isActive true becomes "appStateChange(true)", while pause
  // stays "pause".
  std::vector<std::string> eventsSeen() {
    std::vector<std::string> out;
    for (auto& m : connection->with("event")) {
      std::string name = m["event"];
      if (m.contains("data") && m["data"].contains("isActive"))
        name += m["data"]["isActive"].get<bool>() ? "(true)" : "(false)";
      out.push_back(name);
    }
    return out;
  }

  // Declared first so that it is destroyed last, after the bridge and the plugin that work with
  // its queue.
  testing_support::VirtualMain main;
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  std::shared_ptr<BridgeHost> bridge;
  std::shared_ptr<AppPlugin> plugin;
  int lastId = 0;
};

// The first activation gives only appStateChange(true), with no resume, because the app was not in
// the background before. Going to the background gives appStateChange(false) and then pause;
// coming back gives resume before appStateChange(true).
TEST_F(AppPluginTest, StateEventsFollowTheDevicesOrder) {
  for (auto e : {"appStateChange", "pause", "resume"}) listen(e);
  auto& app = uikit::Application::shared();
  app.transitionTo(uikit::ApplicationState::active);
  app.transitionTo(uikit::ApplicationState::background);
  app.transitionTo(uikit::ApplicationState::active);
  main.drain();
  EXPECT_EQ(eventsSeen(), (std::vector<std::string>{"appStateChange(true)", "appStateChange(false)", "pause", "resume",
                                                    "appStateChange(true)"}));
}

TEST_F(AppPluginTest, TerminationGoesThroughTheBackgroundFirstAndOnlyOnce) {
  for (auto e : {"appStateChange", "pause", "resume"}) listen(e);
  auto& app = uikit::Application::shared();
  int terminated = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      uikit::kApplicationWillTerminateNotification, nullptr, std::shared_ptr<dispatch::DispatchQueue>(),
      [&](const foundation::Notification&) {
        // Checked inside the observer because the state has to be background already while the
        // notification is being delivered, not just afterwards.
        EXPECT_EQ(app.applicationState(), uikit::ApplicationState::background);
        ++terminated;
      });
  app.transitionTo(uikit::ApplicationState::active);
  app.terminate();
  // The second call must do nothing: the count stays at 1 and no further events appear.
  app.terminate();
  main.drain();
  // The observer refers to the local counter, so it has to be removed before the test returns.
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(eventsSeen(), (std::vector<std::string>{"appStateChange(true)", "appStateChange(false)", "pause"}));
}

// Only the active state answers true; the state just after a reset and the background state both
// answer false.
TEST_F(AppPluginTest, GetStateReadsOnTheMainQueue) {
  auto& app = uikit::Application::shared();
  EXPECT_EQ(call("getState")["resolve"], (ScriptObject{{"isActive", false}}));
  app.transitionTo(uikit::ApplicationState::active);
  EXPECT_EQ(call("getState")["resolve"], (ScriptObject{{"isActive", true}}));
  app.transitionTo(uikit::ApplicationState::background);
  EXPECT_EQ(call("getState")["resolve"], (ScriptObject{{"isActive", false}}));
}

TEST_F(AppPluginTest, UrlOpenPayloads) {
  auto url = *foundation::URL::parse("myapp://path?x=1");
  struct Row {
    const char* name;
    std::any object;
    // An absent payload differs from an empty object: the first expects no event, the second an
    // event whose data is empty.
    std::optional<ScriptObject> payload;  // absent: no event
  };
  // Open in place is a boolean here and comes out as empty text, while the "YES" in a later row
  // passes through: only text values reach the page.
  foundation::Dictionary opts{{uikit::kOpenURLOptionsSourceApplicationKey, std::string("com.apple.mobilesafari")},
                              {uikit::kOpenURLOptionsOpenInPlaceKey, true}};
  const Row rows[] = {
      {"url with options", foundation::Dictionary{{"url", url}, {"options", opts}},
       ScriptObject{
           {"url", "myapp://path?x=1"}, {"iosSourceApplication", "com.apple.mobilesafari"}, {"iosOpenInPlace", ""}}},
      {"open in place as text",
       foundation::Dictionary{
           {"url", url},
           {"options", foundation::Dictionary{{uikit::kOpenURLOptionsOpenInPlaceKey, std::string("YES")}}}},
       ScriptObject{{"url", "myapp://path?x=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", "YES"}}},
      {"no options", foundation::Dictionary{{"url", url}},
       ScriptObject{{"url", "myapp://path?x=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}},
      {"options not a record", foundation::Dictionary{{"url", url}, {"options", 5}},
       ScriptObject{{"url", "myapp://path?x=1"}, {"iosSourceApplication", ""}, {"iosOpenInPlace", ""}}},
      {"url is text, not a URL", foundation::Dictionary{{"url", std::string("myapp://x")}}, ScriptObject::object()},
      {"no url", foundation::Dictionary{}, ScriptObject::object()},
      {"object not a record", std::string("myapp://x"), std::nullopt},
      {"no object", std::any(), std::nullopt},
  };
  listen("appUrlOpen");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Dropping earlier messages lets each row count its own events alone.
    connection->messages.clear();
    // Both notifications are posted for each row, hence two events or none. The queue is not
    // drained, so events must be recorded by the time post returns.
    for (auto name : {OpenUrlNotification, OpenUniversalLinkNotification}) {
      foundation::NotificationCenter::defaultCenter().post(name, row.object);
    }
    auto events = connection->with("event");
    if (!row.payload) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 2u);  // a universal link has the same shape
    for (auto& e : events) EXPECT_EQ(e["data"], *row.payload);
  }
}

// With no listener yet the event is held back rather than lost, and registering delivers it once.
TEST_F(AppPluginTest, UrlOpenIsRetainedForALaterListener) {
  foundation::NotificationCenter::defaultCenter().post(
      OpenUrlNotification, foundation::Dictionary{{"url", *foundation::URL::parse("myapp://cold")}});
  EXPECT_TRUE(connection->with("event").empty());
  listen("appUrlOpen");
  auto events = connection->with("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["data"]["url"], "myapp://cold");
}

// Without a launch URL the call still resolves, with null; once the relay has a URL, it resolves
// to an object holding its text.
TEST_F(AppPluginTest, LaunchUrlWithAndWithout) {
  EXPECT_TRUE(call("getLaunchUrl")["resolve"].is_null());
  HostAppDelegateRelay::shared().setLastUrl(foundation::URL::parse("myapp://launch"));
  EXPECT_EQ(call("getLaunchUrl")["resolve"], (ScriptObject{{"url", "myapp://launch"}}));
}

TEST_F(AppPluginTest, InfoAndLanguageFromTheBundle) {
  testing_support::TempDir dir;
  auto previous = foundation::Bundle::main();
  foundation::Bundle::setMain(foundation::Bundle::atPath(dir.path()));
  // The folder is still empty: without a property list getInfo rejects, but getAppLanguage
  // resolves with a null value.
  EXPECT_EQ(call("getInfo")["reject"], (ScriptObject{{"message", "Unable to get App Info"}}));
  EXPECT_EQ(call("getAppLanguage")["resolve"], (ScriptObject{{"value", nullptr}}));

  // The version entry is an integer on purpose, so build is expected to be empty and not "7"; the
  // identifier is left out altogether.
  dir.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleDisplayName</key><string>Demo</string>
<key>CFBundleVersion</key><integer>7</integer>
<key>CFBundleLocalizations</key><array><string>de</string></array>
</dict></plist>)");
  // A new bundle is made after the file is written, so the result does not hang on what the
  // earlier one had read.
  foundation::Bundle::setMain(foundation::Bundle::atPath(dir.path()));
  // Missing and non-text entries read as the empty text.
  EXPECT_EQ(call("getInfo")["resolve"], (ScriptObject{{"name", "Demo"}, {"id", ""}, {"build", ""}, {"version", ""}}));
  EXPECT_EQ(call("getAppLanguage")["resolve"], (ScriptObject{{"value", "de"}}));
  foundation::Bundle::setMain(previous);
}

// The app as the hosts prepare it, from a bundle with no Info.plist: only
// the config's "app" keys can give it an identity, and without any there is
// none to answer with.
TEST_F(AppPluginTest, APreparedAppWithoutAPropertyListHasOnlyTheIdentityItsConfigGives) {
  // Empty name and id behave like missing ones, because AppConfiguration drops empty text; one
  // pair of real values is enough for getInfo to resolve, with build and version empty.
  struct Case {
    std::string config;
    ScriptObject answer;
  } cases[] = {
      {"{}", {{"reject", {{"message", "Unable to get App Info"}}}}},
      {R"({"app": {"name": "", "id": ""}})", {{"reject", {{"message", "Unable to get App Info"}}}}},
      {R"({"app": {"name": "Demo", "id": "com.example.demo"}})",
       {{"resolve", {{"name", "Demo"}, {"id", "com.example.demo"}, {"build", ""}, {"version", ""}}}}},
  };
  auto previous = foundation::Bundle::main();
  std::string previousRoot = foundation::Container::root();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    testing_support::TempDir dir;
    dir.write("config.json", c.config);
    // Set before prepareApp, which gets no config path in its flags and has to find config.json in
    // the bundle's folder.
    foundation::Bundle::setMain(foundation::Bundle::atPath(dir.path()));
    HostFlags flags;
    flags.headless = true;
    flags.sandbox = dir.file("sandbox");
    ASSERT_TRUE(prepareApp(flags));
    auto answer = call("getInfo");
    const char* kind = answer.contains("reject") ? "reject" : "resolve";
    // Keeps only the outcome, since the id in the full answer differs from call to call.
    ScriptObject settled{{kind, answer[kind]}};
    EXPECT_EQ(settled, c.answer);
  }
  foundation::Bundle::setMain(previous);
  // The root is put back only if there was one before the test.
  if (!previousRoot.empty()) {
    EXPECT_TRUE(foundation::Container::setRoot(previousRoot));
  }
}

// Compares the code alone, so the wording of the rejection may change freely.
TEST_F(AppPluginTest, NotImplementedMethods) {
  for (auto method : {"exitApp", "minimizeApp", "toggleBackButtonHandler"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(call(method)["reject"]["code"], kNotImplementedCode);
  }
}

TEST_F(AppPluginTest, ObserversGoWithThePlugin) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  size_t before = center.observerCount();
  // The fixture holds both the bridge and the plugin, so both references must go before the
  // observers can. The count is compared with the one taken just before, which keeps observers
  // registered elsewhere out of it.
  bridge.reset();
  plugin.reset();
  EXPECT_EQ(center.observerCount(), before - 6);
  // A state change that would have sent appStateChange now reaches nobody; the connection is still
  // held by the fixture, so its record can be read.
  uikit::Application::shared().transitionTo(uikit::ApplicationState::active);
  main.drain();
  EXPECT_TRUE(connection->with("event").empty());
}

}  // namespace
