// A keyboard plugin on a phone-sized key window with a web view, a fake
// bridge that records page events, scripts and plugin events, and the
// virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/application.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "platform/webkit/web_view.h"
#include "plugin/plugin_call.h"
#include "plugins/keyboard/keyboard_plugin.h"
#include "tests/support/virtual_main.h"

namespace keyboard_test {

// One entry in FakeBridge::page. The two event routes share one vector, so tests can check the
// order between them. A "dom" entry leaves eventData empty and an "event" entry leaves domData
// empty.
struct PageRecord {
  std::string kind;  // "dom" or "event"
  std::string name;
  std::optional<std::string> domData;
  std::optional<ScriptObject> eventData;
};

class FakeBridge : public BridgeHandle {
 public:
  // Null until start() assigns it, so webView() has nothing to hand out to a plugin made earlier.
  std::shared_ptr<webkit::WebView> view;
  HostConfiguration configuration;
  ScriptObject settings = ScriptObject::object();
  std::vector<std::string> scripts;
  std::vector<PageRecord> page;

  std::shared_ptr<uikit::ViewController> viewController() const override { return nullptr; }
  std::shared_ptr<webkit::WebView> webView() const override { return view; }
  const HostConfiguration& config() const override { return configuration; }
  void evaluateScript(const std::string& script) override { scripts.push_back(script); }
  void firePageEvent(const std::string& name, const std::string& target,
                     const std::optional<std::string>& data) override {
    // A wrong target marks the test as failed, but the record is still added because EXPECT does
    // not stop the function.
    EXPECT_EQ(target, "window");
    page.push_back({"dom", name, data, std::nullopt});
  }
  StatusBarStyle statusBarStyle() const override { return StatusBarStyle::defaultStyle; }
  void setStatusBarStyle(StatusBarStyle) override {}
  bool statusBarVisible() const override { return true; }
  void setStatusBarVisible(bool) override {}
  StatusBarAnimation statusBarAnimation() const override { return StatusBarAnimation::none; }
  void setStatusBarAnimation(StatusBarAnimation) override {}
  void emitEvent(const std::string&, const std::string& eventName, const std::optional<ScriptObject>& data,
                 bool retain) override {
    EXPECT_FALSE(retain);
    page.push_back({"event", eventName, std::nullopt, data});
  }
  // The id is ignored and the result is built from `settings` as it stands at the time of the
  // call. Fill `settings` before the plugin asks.
  PluginSettings settingsFor(const std::string&) const override { return PluginSettings(settings); }

  size_t count(const std::string& kind, const std::string& name) const {
    size_t n = 0;
    // The conjunction is a bool, so a match adds 1 and anything else adds 0.
    for (const auto& r : page) n += r.kind == kind && r.name == name;
    return n;
  }
  // Searches from the newest record back and gives null when nothing matches. The pointer refers
  // into `page`, so a later recorded event can invalidate it; read it before running more work.
  const PageRecord* last(const std::string& kind, const std::string& name) const {
    for (auto it = page.rbegin(); it != page.rend(); ++it)
      if (it->kind == kind && it->name == name) return &*it;
    return nullptr;
  }
};

// The page's answers to scripts run through the web view.
class FakeScriptBackend : public webkit::ScriptBackend {
 public:
  std::vector<std::string> scripts;
  std::optional<nlohmann::ordered_json> result;
  void evaluate(const std::string& script, webkit::ScriptCompletion completion) override {
    scripts.push_back(script);
    // Copied now, so changing `result` after the call does not alter an answer already under way.
    // The completion runs from the main queue and never inside evaluate(), so tests have to drain
    // `main` to see it.
    auto r = result;
    dispatch::mainQueue().async([completion, r] { completion(r, std::nullopt); });
  }
};

class RecordingSink : public CallSink {
 public:
  std::vector<CallAnswer> answers;
  void deliver(const PluginCall&, const CallAnswer& answer) override { answers.push_back(answer); }
  bool accepting() const override { return true; }
};

// SetUp() makes just the fakes; window, web view and plugin stay null until start(). That gap lets
// a test change the bridge's configuration, its settings or the script result before the plugin
// loads.
class KeyboardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    uikit::Application::shared().reset();
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
    KeyboardPlugin::resetProcessState();
    sink = std::make_shared<RecordingSink>();
    bridge = std::make_shared<FakeBridge>();
    backend = std::make_shared<FakeScriptBackend>();
  }
  void TearDown() override {
    // The plugin goes first, then the queue is emptied while the bridge and backend still exist.
    // The application is reset last, so queued work does not run against an application already
    // reset.
    plugin.reset();
    main.drain();
    uikit::Application::shared().reset();
  }

  // Screen, key window and web view for `profile`, then the plugin, loaded.
  void start(uikit::DeviceProfile profile = uikit::DeviceProfile::phone()) {
    // Set before the scene and window are created, because the web view below takes its frame from
    // the window's bounds.
    uikit::Device::setProfile(profile);
    auto scene = std::dynamic_pointer_cast<uikit::WindowScene>(
        uikit::Application::shared().connectScene(uikit::kWindowSceneSessionRoleApplication, true, {}));
    window = uikit::Window::create(scene);
    root = std::make_shared<uikit::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    bridge->view = std::make_shared<webkit::WebView>(window->bounds());
    bridge->view->setScriptBackend(backend);
    root->view()->addSubview(bridge->view);
    // makePlugin() calls load() at once, so the web view has to be on the bridge and in the window
    // by now. The drain then runs whatever loading queued.
    plugin = makePlugin();
    main.drain();
  }

  std::shared_ptr<KeyboardPlugin> makePlugin() {
    auto p = std::make_shared<KeyboardPlugin>(bridge, "KeyboardPlugin", "Keyboard");
    p->load();
    return p;
  }

  // Takes a keyboard height and turns it into the frame that is posted. Nothing is drained here,
  // so the test decides how far the clock moves afterwards.
  void post(const char* name, double height, double duration = 0.25) {
    uikit::Keyboard::post(name, uikit::Keyboard::frameForHeight(height), duration);
  }

  // Calls `method` with `options` and returns the answer.
  CallAnswer call(const std::string& method, ScriptObject options = ScriptObject::object()) {
    // The callback id is 1 for every call, so the answer is picked by position, newest last, and
    // not by id.
    auto c = std::make_shared<PluginCall>(ScriptObject(1), "Keyboard", method, std::move(options), sink);
    EXPECT_TRUE(plugin->invoke(method, c));
    main.drain();
    EXPECT_FALSE(sink->answers.empty());
    // The expectation above does not stop the test, so the empty case is handled here to keep
    // back() off an empty vector.
    return sink->answers.empty() ? CallAnswer{} : sink->answers.back();
  }

  uikit::Rect webFrame() const { return bridge->view->frame(); }

  // Declared first and so destroyed last: the queue outlives the plugin and the fakes below.
  testing_support::VirtualMain main;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<FakeBridge> bridge;
  std::shared_ptr<FakeScriptBackend> backend;
  std::shared_ptr<uikit::Window> window;
  std::shared_ptr<uikit::ViewController> root;
  std::shared_ptr<KeyboardPlugin> plugin;
};

}  // namespace keyboard_test
