#include "host/headless/controls.h"

#include "host/bridge_host.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

Controls& Controls::shared() {
  static Controls controls;
  return controls;
}

void Controls::add(const std::string& name, ControlHandler handler) {
  for (auto& entry : handlers_) {
    if (entry.first == name) {
      entry.second = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(name, std::move(handler));
}

void Controls::addInspector(Inspector inspector) { inspectors_.push_back(std::move(inspector)); }

ScriptObject Controls::inspect() {
  ScriptObject result = ScriptObject::object();
  for (auto& inspector : inspectors_) inspector(result);
  return result;
}

ScriptObject Controls::run(const ScriptObject& message) {
  const auto& nameValue = message["control"];
  ScriptObject reply = ScriptObject::object();
  if (auto id = message.find("id"); id != message.end()) reply["id"] = *id;
  if (!nameValue.is_string()) {
    reply["error"] = "\"control\" must be a string";
    return reply;
  }
  auto name = nameValue.get<std::string>();
  reply["control"] = name;
  for (auto& [key, handler] : handlers_) {
    if (key != name) continue;
    auto result = handler(message);
    if (!result) {
      reply["error"] = result.error();
      return reply;
    }
    reply["ok"] = true;
    if (result->is_object())
      for (auto& [k, v] : result->items()) reply[k] = v;
    return reply;
  }
  reply["error"] = "unknown control \"" + name + "\"";
  return reply;
}

size_t sceneIndex(const ScriptObject& message) {
  auto it = message.find("scene");
  if (it == message.end() || !it->is_number_unsigned()) return 0;
  return it->get<size_t>();
}

std::shared_ptr<uikit::Scene> sceneAt(size_t index) {
  auto scenes = uikit::Application::shared().connectedScenes();
  return index < scenes.size() ? scenes[index] : nullptr;
}

std::shared_ptr<WebHostViewController> rootControllerAt(size_t index) {
  // Counts window scenes with a bridge root, in connection order.
  size_t seen = 0;
  for (const auto& scene : uikit::Application::shared().connectedScenes()) {
    auto ws = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
    if (!ws) continue;
    for (const auto& w : ws->windows()) {
      auto root = std::dynamic_pointer_cast<WebHostViewController>(w->rootViewController());
      if (!root) continue;
      if (seen++ == index) return root;
    }
  }
  return nullptr;
}

std::shared_ptr<BridgeHost> bridgeAt(size_t index) { return HostEnvironment::shared().bridgeAt(index); }

ScriptObject rectJson(double x, double y, double w, double h) {
  return ScriptObject{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

void applyDeviceToWindows() {
  const auto& profile = uikit::Device::profile();
  auto bounds = uikit::Screen::main().bounds();
  for (const auto& scene : uikit::Application::shared().connectedScenes()) {
    auto ws = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
    if (!ws) continue;
    for (const auto& w : ws->windows()) {
      w->setFrame(bounds);
      auto root = w->rootViewController();
      if (!root) continue;
      root->view()->setFrame(bounds);
      root->view()->setSafeAreaInsets(profile.safeAreaInsets);
      if (auto host = std::dynamic_pointer_cast<WebHostViewController>(root))
        if (auto web = host->webView()) web->setSafeAreaInsets(profile.safeAreaInsets);
    }
  }
}
