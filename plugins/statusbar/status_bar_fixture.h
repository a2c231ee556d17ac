// Test scaffolding for the status bar: a window scene whose key window shows
// a root controller with a web view, and a bridge over it that records page
// events, plugin events and call answers.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_handle.h"
#include "plugin/bridge_notifications.h"
#include "plugin/plugin_call.h"

namespace uikit {
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")";
}
}  // namespace uikit

namespace statusbar_testing {

// Holds the status-bar properties and posts the view notifications with
// itself as sender, as the host's root controller does.
class FakeRoot : public uikit::ViewController {
 public:
  std::shared_ptr<webkit::WebView> webView;
  std::atomic<StatusBarStyle> style{StatusBarStyle::defaultStyle};
  std::atomic<bool> visible{true};
  std::atomic<StatusBarAnimation> animation{StatusBarAnimation::fade};

  bool prefersStatusBarHidden() const override { return !visible.load(); }
  void viewDidAppear(bool) override { post(ViewDidAppearNotification); }
  void post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name, {}, {}, this); }

 protected:
  std::shared_ptr<uikit::View> loadView() override {
    auto root = std::make_shared<uikit::View>(uikit::Screen::main().bounds());
    webView = std::make_shared<webkit::WebView>(root->bounds());
    webView->setSafeAreaInsets(uikit::Device::profile().safeAreaInsets);
    root->addSubview(webView);
    return root;
  }
};

struct PageEvent {
  std::string name, target;
  std::optional<std::string> data;
};
struct PluginEvent {
  std::string plugin, name;
  std::optional<ScriptObject> data;
  bool retain;
};

class FakeBridge : public BridgeHandle, public CallSink {
 public:
  explicit FakeBridge(std::shared_ptr<FakeRoot> root) : root_(std::move(root)) {}

  std::shared_ptr<uikit::ViewController> viewController() const override { return root_; }
  std::shared_ptr<webkit::WebView> webView() const override { return root_ ? root_->webView : nullptr; }
  const HostConfiguration& config() const override { return config_; }
  void evaluateScript(const std::string&) override {}
  void firePageEvent(const std::string& name, const std::string& target,
                     const std::optional<std::string>& data) override {
    pageEvents.push_back({name, target, data});
  }
  StatusBarStyle statusBarStyle() const override { return root_->style; }
  void setStatusBarStyle(StatusBarStyle s) override { root_->style = s; }
  bool statusBarVisible() const override { return root_->visible; }
  void setStatusBarVisible(bool v) override { root_->visible = v; }
  StatusBarAnimation statusBarAnimation() const override { return root_->animation; }
  void setStatusBarAnimation(StatusBarAnimation a) override { root_->animation = a; }
  void emitEvent(const std::string& plugin, const std::string& name, const std::optional<ScriptObject>& data,
                 bool retain) override {
    events.push_back({plugin, name, data, retain});
  }
  PluginSettings settingsFor(const std::string&) const override { return settings; }

  void deliver(const PluginCall&, const CallAnswer& answer) override { answers.push_back(answer); }
  bool accepting() const override { return true; }

  PluginSettings settings;
  std::vector<PageEvent> pageEvents;
  std::vector<PluginEvent> events;
  std::vector<CallAnswer> answers;

 private:
  std::shared_ptr<FakeRoot> root_;
  HostConfiguration config_;
};

// One window scene on screen: scene, key window, root controller, bridge.
struct Stage {
  std::shared_ptr<uikit::WindowScene> scene;
  std::shared_ptr<uikit::Window> window;
  std::shared_ptr<FakeRoot> root;
  std::shared_ptr<FakeBridge> bridge;

  explicit Stage(const std::string& id = "s1")
      : scene(std::make_shared<uikit::WindowScene>(
            std::make_shared<uikit::SceneSession>(uikit::kWindowSceneSessionRoleApplication, id))),
        window(uikit::Window::create(scene)),
        root(std::make_shared<FakeRoot>()),
        bridge(std::make_shared<FakeBridge>(root)) {
    window->setRootViewController(root);
    // Queues the first did-appear; tests drain when they want it.
    window->makeKeyAndVisible();
  }
  const std::shared_ptr<webkit::WebView>& web() const { return root->webView; }
};

// Sets the device's bar height and top inset for a test, then restores it.
class DeviceGeometry {
 public:
  DeviceGeometry(double statusBarHeight, double topInset) : saved_(uikit::Device::profile()) {
    auto p = saved_;
    p.statusBarHeight = statusBarHeight;
    p.safeAreaInsets.top = topInset;
    uikit::Device::setProfile(p);
  }
  ~DeviceGeometry() { uikit::Device::setProfile(saved_); }

 private:
  uikit::DeviceProfile saved_;
};

}  // namespace statusbar_testing
