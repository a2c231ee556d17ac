/*
 * Dispatches control lines to named handlers and gives those handlers their shared lookups, field
 * readers and device changes. Controls::run finds the handler, calls it and folds its fields or
 * its error into one reply. The scene lookups build on each other: sceneField reads the index,
 * sceneFor resolves it and bridgeRootFor goes on to the web controller. Device changes pass
 * through the stored profile first, and the windows take their frames from the screen last.
 */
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

// A name holds one entry: adding it again replaces the handler in its old place. Register outside
// a running handler, because run keeps a reference into handlers_ during the call and a growing
// vector would move its entries.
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
  // Inspectors share one object and run in the order they were added, so when two set the same key
  // the later value stays.
  for (auto& inspector : inspectors_) inspector(result);
  return result;
}

ScriptObject Controls::run(const ScriptObject& message) {
  const auto& nameValue = message["control"];
  ScriptObject reply = ScriptObject::object();
  // Copied before the checks below, so an error reply carries the id too.
  if (auto id = message.find("id"); id != message.end()) reply["id"] = *id;
  if (!nameValue.is_string()) {
    reply["error"] = "\"control\" must be a string";
    return reply;
  }
  auto name = nameValue.get<std::string>();
  reply["control"] = name;
  for (auto& [key, handler] : handlers_) {
    if (key != name) continue;
    // A control never stops the host: whatever a handler throws becomes
    // the control's error.
    ControlResult result;
    try {
      result = handler(message);
    } catch (const std::exception& e) {
      result = std::unexpected(ControlError(std::string("internal error: ") + e.what()));
    }
    if (!result) {
      reply["error"] = result.error().description();
      return reply;
    }
    // Set before the handler's fields are merged, so a handler that returns "ok", "id" or
    // "control" overwrites the value here. A result that is not an object adds nothing, but the
    // reply still counts as ok.
    reply["ok"] = true;
    if (result->is_object())
      for (auto& [k, v] : result->items()) reply[k] = v;
    return reply;
  }
  reply["error"] = "unknown control \"" + name + "\"";
  return reply;
}

std::expected<size_t, ControlError> sceneField(const ScriptObject& message) {
  auto it = message.find("scene");
  if (it == message.end()) return 0;
  // Refuses -1, 0.5 and "1" alike. Whether a scene exists at the index is left to sceneAt.
  if (!it->is_number_unsigned()) return std::unexpected(ControlError("\"scene\" must be a scene index"));
  return it->get<size_t>();
}

std::shared_ptr<uikit::Scene> sceneAt(size_t index) {
  auto scenes = uikit::Application::shared().connectedScenes();
  return index < scenes.size() ? scenes[index] : nullptr;
}

std::expected<std::shared_ptr<uikit::Scene>, ControlError> sceneFor(const ScriptObject& message) {
  auto index = sceneField(message);
  if (!index) return std::unexpected(index.error());
  auto scene = sceneAt(*index);
  if (!scene) return std::unexpected(ControlError("no scene " + std::to_string(*index)));
  return scene;
}

std::shared_ptr<WebHostViewController> bridgeRootOfScene(const std::shared_ptr<uikit::Scene>& scene) {
  auto ws = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
  if (!ws) return nullptr;
  for (const auto& w : ws->windows())
    if (auto root = std::dynamic_pointer_cast<WebHostViewController>(w->rootViewController())) return root;
  return nullptr;
}

std::expected<std::shared_ptr<WebHostViewController>, ControlError> bridgeRootFor(const ScriptObject& message) {
  auto scene = sceneFor(message);
  if (!scene) return std::unexpected(scene.error());
  // sceneFor has succeeded on this same message, so sceneField is known to hold a value.
  std::string name = "scene " + std::to_string(*sceneField(message));
  if (!std::dynamic_pointer_cast<uikit::WindowScene>(*scene))
    return std::unexpected(ControlError(name + " is not a window scene"));
  auto root = bridgeRootOfScene(*scene);
  if (!root) return std::unexpected(ControlError(name + " has no bridge window"));
  return root;
}

std::shared_ptr<WebHostViewController> rootControllerAt(size_t page) {
  // Pages are the window scenes with a bridge root, in connection order.
  size_t seen = 0;
  for (const auto& scene : uikit::Application::shared().connectedScenes()) {
    auto root = bridgeRootOfScene(scene);
    // The count moves only for scenes that have a bridge root. With scenes bridge, plain, bridge
    // and page 1, the first compares 0, the plain one is skipped and the third compares 1 and is
    // returned.
    if (root && seen++ == page) return root;
  }
  return nullptr;
}

std::shared_ptr<BridgeHost> bridgeAt(size_t index) { return HostEnvironment::shared().bridgeAt(index); }

std::expected<bool, ControlError> boolField(const ScriptObject& m, const char* key, bool fallback) {
  auto it = m.find(key);
  if (it == m.end()) return fallback;
  // A key that is present with null is an error, not the fallback; the two readers below treat it
  // the same way.
  if (!it->is_boolean()) return std::unexpected(ControlError::wrongType(key, "a boolean"));
  return it->get<bool>();
}

std::expected<double, ControlError> numberField(const ScriptObject& m, const char* key, double fallback) {
  auto it = m.find(key);
  if (it == m.end()) return fallback;
  if (!it->is_number()) return std::unexpected(ControlError::wrongType(key, "a number"));
  return it->get<double>();
}

// The outer layer tells of a wrong type, the inner one of an absent key, so empty text still
// counts as given.
std::expected<std::optional<std::string>, ControlError> textField(const ScriptObject& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(ControlError::wrongType(key, "text"));
  return std::optional<std::string>(it->get<std::string>());
}

ScriptObject rectJson(double x, double y, double w, double h) {
  return ScriptObject{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

namespace {
void transitionTo(const uikit::DeviceProfile& profile) {
  // Stored before the controllers are called, so one that reads the device meanwhile finds the new
  // profile while its window still has the old frame.
  uikit::Device::setProfile(profile);
  for (const auto& bridge : HostEnvironment::shared().bridges())
    if (auto root = std::dynamic_pointer_cast<WebHostViewController>(bridge->viewController()))
      root->viewWillTransitionToSize(profile.screenSize);
  applyDeviceToWindows();
}
}  // namespace

std::optional<std::string> rotateDevice(uikit::Orientation to) {
  auto profile = uikit::Device::profile();
  if (profile.kind == uikit::DeviceKind::window) return "a desktop window does not turn; resize it";
  // Already turned that way: this counts as success, and no controller hears of a transition.
  if (profile.orientation == to) return std::nullopt;
  transitionTo(profile.rotated(to));
  return std::nullopt;
}

void resizeWindowDevice(uikit::Size size) {
  auto profile = uikit::Device::profile();
  if (profile.screenSize == size) return;
  profile.screenSize = size;
  transitionTo(profile);
}

void applyDeviceToWindows() {
  auto bounds = uikit::Screen::main().bounds();
  for (const auto& scene : uikit::Application::shared().connectedScenes()) {
    auto ws = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
    if (!ws) continue;
    for (const auto& w : ws->windows()) {
      // The views below keep their frames until their owners lay them out
      // again; their safe areas follow from where they lie.
      w->setFrame(bounds);
      // A controller whose view is not loaded is passed over, so a resize does not ask for a view
      // too early.
      if (auto root = w->rootViewController(); root && root->isViewLoaded()) root->view()->setFrame(bounds);
    }
  }
}
