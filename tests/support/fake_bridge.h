// A BridgeHandle for plugin unit tests: a plain root view controller and web
// view, recorded events, and a sink that records answers while listening, so
// a call dropped unsettled is still a contract breach.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/view_controller.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_handle.h"
#include "plugin/plugin_call.h"

namespace testing_support {

class RecordingSink : public CallSink {
 public:
  // The id is stored beside the answer because an answer alone does not tell which call it
  // settles.
  void deliver(const PluginCall& call, const CallAnswer& answer) override {
    answers.push_back({call.callbackId(), answer});
  }
  bool accepting() const override { return true; }
  // The answer for call `id`, if any.
  std::optional<CallAnswer> answerFor(const ScriptObject& id) const {
    // Searches in delivery order and returns the first match, so a second answer to the same id
    // shows up only in `answers`.
    for (const auto& [callId, answer] : answers)
      if (callId == id) return answer;
    return std::nullopt;
  }
  std::vector<std::pair<ScriptObject, CallAnswer>> answers;
};

struct EmittedEvent {
  std::string plugin;
  std::string name;
  std::optional<ScriptObject> data;
  bool retained = false;
};

// Only plugin events are recorded. Page events, scripts and status bar changes are dropped, and
// the status bar getters return constants, so a value that was set cannot be read back.
class FakeBridge : public BridgeHandle {
 public:
  FakeBridge()
      : root(std::make_shared<uikit::ViewController>()),
        web(std::make_shared<webkit::WebView>(uikit::Rect::make(0, 0, 390, 844))) {}

  std::shared_ptr<uikit::ViewController> viewController() const override { return root; }
  std::shared_ptr<webkit::WebView> webView() const override { return web; }
  // Returns a reference to the public member, so a test may edit `configuration` and the plugin
  // sees the change on its next read.
  const HostConfiguration& config() const override { return configuration; }
  void evaluateScript(const std::string&) override {}
  void firePageEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  StatusBarStyle statusBarStyle() const override { return StatusBarStyle::defaultStyle; }
  void setStatusBarStyle(StatusBarStyle) override {}
  bool statusBarVisible() const override { return true; }
  void setStatusBarVisible(bool) override {}
  StatusBarAnimation statusBarAnimation() const override { return StatusBarAnimation::fade; }
  void setStatusBarAnimation(StatusBarAnimation) override {}
  void emitEvent(const std::string& pluginName, const std::string& eventName, const std::optional<ScriptObject>& data,
                 bool retainUntilConsumed) override {
    events.push_back({pluginName, eventName, data, retainUntilConsumed});
  }
  // Every plugin gets default settings, whatever its name.
  PluginSettings settingsFor(const std::string&) const override { return {}; }

  // Names come in the order of emission, with duplicates kept, so a test can compare the whole
  // sequence.
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }

  std::shared_ptr<uikit::ViewController> root;
  std::shared_ptr<webkit::WebView> web;
  HostConfiguration configuration;
  std::vector<EmittedEvent> events;
};

// The integer id becomes a ScriptObject, so look up the answer with answerFor(ScriptObject(id)).
// Without options the call carries an empty object.
inline PluginCallRef makeCall(const std::shared_ptr<RecordingSink>& sink, int id, const std::string& plugin,
                              const std::string& method, ScriptObject options = ScriptObject::object()) {
  return std::make_shared<PluginCall>(ScriptObject(id), plugin, method, std::move(options), sink);
}

}  // namespace testing_support
