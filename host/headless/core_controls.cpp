// Controls for the application shell: state changes, URL opens, scenes, the
// device, script results, the virtual clock and UI-model inspection.
#include <tuple>

#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/headless/headless_connection.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace {

// The match is exact, so "Active" gives nothing. stateName below is the reverse mapping and must
// change together with this one.
std::optional<uikit::ApplicationState> stateFromText(const std::string& s) {
  if (s == "active") return uikit::ApplicationState::active;
  if (s == "inactive") return uikit::ApplicationState::inactive;
  if (s == "background") return uikit::ApplicationState::background;
  return std::nullopt;
}

const char* stateName(uikit::ApplicationState s) {
  // There is no default case, so a compiler that checks enum switches can point out a state added
  // later. The "?" below is for a value outside the cases.
  switch (s) {
    case uikit::ApplicationState::active: return "active";
    case uikit::ApplicationState::inactive: return "inactive";
    case uikit::ApplicationState::background: return "background";
  }
  return "?";
}

// JSON option values become the platform's own: text, booleans, numbers,
// records; anything else is kept as JSON.
std::any anyFromJson(const ScriptObject& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  // Must come before the general number test, which integers pass as well: 3 is stored as long
  // long and 3.5 as double. Code that reads the std::any back has to ask for exactly that type.
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) return v.get<double>();
  if (v.is_object()) {
    foundation::Dictionary d;
    // Converts nested objects recursively, so an inner object becomes a Dictionary too.
    for (auto& [k, item] : v.items()) d[k] = anyFromJson(item);
    return d;
  }
  // Lists and null end up here. The items of a list stay JSON, since the recursion enters objects
  // only.
  return v;
}

// Brings both spellings into one list of items, then parses them in order. "urls" wins when "url"
// is given as well, and the top-level "options" are read only with "url". One bad item fails the
// whole call, so a caller never gets part of a list; an empty "urls" list succeeds with no
// contexts.
[[nodiscard]] std::expected<std::vector<uikit::OpenURLContext>, ControlError> urlContexts(const ScriptObject& m) {
  std::vector<ScriptObject> items;
  if (auto it = m.find("urls"); it != m.end()) {
    if (!it->is_array()) return std::unexpected(ControlError("\"urls\" must be a list"));
    for (const auto& u : *it) items.push_back(u);
  } else if (auto url = m.find("url"); url != m.end()) {
    if (!url->is_string()) return std::unexpected(ControlError("\"url\" must be text"));
    ScriptObject one = {{"url", *url}};
    if (auto opts = m.find("options"); opts != m.end()) one["options"] = *opts;
    items.push_back(one);
  } else {
    return std::unexpected(ControlError("\"url\" or \"urls\" is required"));
  }
  std::vector<uikit::OpenURLContext> out;
  for (auto item : items) {
    // A bare string is rewritten as a record, so "a:b" becomes {"url": "a:b"} and the checks below
    // handle one shape. The loop works on copies for this reason.
    if (item.is_string()) item = ScriptObject{{"url", item}};
    if (!item.is_object() || !item["url"].is_string()) return std::unexpected(ControlError("each URL must be text"));
    auto url = foundation::URL::parse(item["url"].get<std::string>());
    if (!url) return std::unexpected(ControlError("not a URL: " + item["url"].get<std::string>()));
    uikit::OpenURLContext context{*url, {}};
    if (auto opts = item.find("options"); opts != item.end()) {
      if (!opts->is_object()) return std::unexpected(ControlError("\"options\" must be an object"));
      for (auto& [k, v] : opts->items()) context.options[k] = anyFromJson(v);
    }
    out.push_back(std::move(context));
  }
  return out;
}

ScriptObject viewJson(const std::shared_ptr<uikit::View>& v) {
  // A missing view is reported as null, so the key stays in the inspect result.
  if (!v) return nullptr;
  auto f = v->frame();
  ScriptObject out = {{"class", v->className()}, {"frame", rectJson(f.minX(), f.minY(), f.width(), f.height())},
                      {"hidden", v->isHidden()}};
  auto parent = v->superview();
  // Names only the parent's class; describing the parent in full would walk up the whole view
  // tree.
  out["superview"] = parent ? ScriptObject(parent->className()) : ScriptObject(nullptr);
  return out;
}

void inspectCore(ScriptObject& result) {
  auto& app = uikit::Application::shared();
  result["applicationState"] = stateName(app.applicationState());
  const auto& device = uikit::Device::profile();
  bool dark = uikit::Device::interfaceStyle() == uikit::UserInterfaceStyle::dark;
  result["device"] = {{"idiom", device.idiom == uikit::UserInterfaceIdiom::pad ? "pad" : "phone"},
                      {"kind", uikit::deviceKindName(device.kind)},
                      {"orientation", uikit::orientationName(device.orientation)},
                      {"keyboardHeight", device.keyboardHeight},
                      {"topInsetWithoutStatusBar", device.topInsetWithoutStatusBar},
                      {"appearance", dark ? "dark" : "light"},
                      {"width", device.screenSize.width},
                      {"height", device.screenSize.height},
                      {"statusBarHeight", device.statusBarHeight},
                      {"safeAreaInsets",
                       {{"top", device.safeAreaInsets.top},
                        {"left", device.safeAreaInsets.left},
                        {"bottom", device.safeAreaInsets.bottom},
                        {"right", device.safeAreaInsets.right}}}};
  auto scenes = ScriptObject::array();
  auto key = app.keyWindow();
  // Scenes are listed in connection order, and one that is not a window scene still gets an entry,
  // with an empty window list. A position in this array is therefore the index that a message's
  // "scene" field takes.
  for (const auto& scene : app.connectedScenes()) {
    ScriptObject s = {{"role", scene->session()->role()}};
    auto ws = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
    s["windowScene"] = ws != nullptr;
    auto windows = ScriptObject::array();
    if (ws) {
      for (const auto& w : ws->windows()) {
        auto b = w->frame();
        ScriptObject wj = {{"frame", rectJson(b.minX(), b.minY(), b.width(), b.height())},
                           {"isKey", w == key}};
        auto root = w->rootViewController();
        wj["rootViewController"] = root ? ScriptObject(root->className()) : ScriptObject(nullptr);
        auto presented = ScriptObject::array();
        // Follows the chain of presented controllers upward from the root: if the root presents A
        // and A presents B, the list is A, B. Without a root it stays empty.
        for (auto p = root ? root->presentedViewController() : nullptr; p; p = p->presentedViewController())
          presented.push_back(p->className());
        wj["presented"] = presented;
        if (auto host = std::dynamic_pointer_cast<WebHostViewController>(root)) {
          wj["rootView"] = viewJson(host->view());
          wj["webView"] = viewJson(host->webView());
        }
        windows.push_back(wj);
      }
    }
    s["windows"] = windows;
    scenes.push_back(s);
  }
  result["scenes"] = scenes;
  // These two top-level keys describe page 0 and are left out, not null, when no scene has a
  // bridge root.
  if (auto host = rootControllerAt(0)) {
    result["rootView"] = viewJson(host->view());
    result["webView"] = viewJson(host->webView());
  }
  auto& controls = Controls::shared();
  // Present whenever a manual queue is set. advanceClock asks for more, namely that the queue's
  // clock is a VirtualClock, so this key alone does not promise that the clock can be advanced.
  if (controls.manualQueue) result["clock"] = controls.manualQueue->clock().now();
  if (controls.scriptResults) {
    auto scripts = ScriptObject::array();
    for (const auto& s : controls.scriptResults->evaluated()) scripts.push_back(s);
    result["scripts"] = scripts;
  }
}

}  // namespace

// The handlers capture nothing and fetch the shared objects when they run, so manualQueue and
// scriptResults may be set after registration. A second call would replace the handlers but add
// inspectCore once more, because inspectors have no names.
void registerCoreControls() {
  auto& c = Controls::shared();

  c.add("appState", [](const ScriptObject& m) -> ControlResult {
    auto it = m.find("state");
    // A missing, non-text or unknown state becomes the same empty value, so one error text covers
    // the three cases.
    auto state = it != m.end() && it->is_string() ? stateFromText(it->get<std::string>()) : std::nullopt;
    if (!state) return std::unexpected(ControlError("\"state\" must be active, inactive or background"));
    uikit::Application::shared().transitionTo(*state);
    return ScriptObject::object();
  });

  c.add("openUrl", [](const ScriptObject& m) -> ControlResult {
    // The URLs are read before the scene is looked up, so when both are wrong the reply names the
    // URL problem. The delegate is called only after both have succeeded.
    auto contexts = urlContexts(m);
    if (!contexts) return std::unexpected(contexts.error());
    auto scene = sceneFor(m);
    if (!scene) return std::unexpected(scene.error());
    auto d = (*scene)->delegate();
    // sceneField can be dereferenced here because sceneFor has already accepted the same message.
    if (!d) return std::unexpected(ControlError("scene " + std::to_string(*sceneField(m)) + " has no delegate"));
    // The system hands every URL opened at once to the scene in one call.
    d->sceneOpenURLContexts(*scene, *contexts);
    return ScriptObject::object();
  });

  c.add("universalLink", [](const ScriptObject& m) -> ControlResult {
    auto it = m.find("url");
    if (it == m.end() || !it->is_string()) return std::unexpected(ControlError("\"url\" must be text"));
    auto url = foundation::URL::parse(it->get<std::string>());
    if (!url) return std::unexpected(ControlError("not a URL"));
    auto scene = sceneFor(m);
    if (!scene) return std::unexpected(scene.error());
    auto d = (*scene)->delegate();
    if (!d) return std::unexpected(ControlError("scene " + std::to_string(*sceneField(m)) + " has no delegate"));
    // The link travels as a browsing activity, not as a URL context, so it reaches a different
    // delegate method from openUrl. It carries a single URL and no options.
    d->sceneContinueUserActivity(*scene, {uikit::kUserActivityTypeBrowsingWeb, *url});
    return ScriptObject::object();
  });

  c.add("connectScene", [](const ScriptObject& m) -> ControlResult {
    bool windowScene = true;
    if (auto it = m.find("windowScene"); it != m.end()) {
      if (!it->is_boolean()) return std::unexpected(ControlError("\"windowScene\" must be a boolean"));
      windowScene = it->get<bool>();
    }
    auto role = textField(m, "role");
    if (!role) return std::unexpected(role.error());
    uikit::ConnectionOptions options;
    // Connecting without a URL is allowed, but urlContexts fails when neither key is there, so it
    // is called only if one of them is.
    if (m.contains("url") || m.contains("urls")) {
      auto contexts = urlContexts(m);
      if (!contexts) return std::unexpected(contexts.error());
      options.urlContexts = *contexts;
    }
    // Checked before anything connects: a refused control leaves no scene.
    if (auto it = m.find("universalLink"); it != m.end()) {
      if (!it->is_string()) return std::unexpected(ControlError("\"universalLink\" must be text"));
      auto url = foundation::URL::parse(it->get<std::string>());
      if (!url) return std::unexpected(ControlError("not a URL: " + it->get<std::string>()));
      options.userActivities.push_back({uikit::kUserActivityTypeBrowsingWeb, *url});
    }
    auto& app = uikit::Application::shared();
    auto scene = app.connectScene(role->value_or(uikit::kWindowSceneSessionRoleApplication), windowScene, options);
    // The new scene is taken to be the last in the list, so its index is the size less one: with
    // one scene already connected, the reply says 1. Later messages pass this number as "scene".
    ScriptObject reply = {{"scene", app.connectedScenes().size() - 1}};
    // A window scene with a bridge window has a page of its own.
    if (auto root = bridgeRootOfScene(scene)) {
      // The page is found by comparing bridges, not by counting scenes, so it is the position in
      // HostEnvironment's list. A scene without a bridge window gets no "page" key.
      auto bridges = HostEnvironment::shared().bridges();
      for (size_t page = 0; page < bridges.size(); ++page)
        if (bridges[page] == root->bridge()) reply["page"] = page;
    }
    return reply;
  });

  c.add("setDevice", [](const ScriptObject& m) -> ControlResult {
    // The changes gather in a local copy, and their order matters: a new device kind replaces the
    // whole profile but keeps the orientation, then the turn is applied, then single sizes
    // override the result. With "pad" and a width of 800, the pad's other values stay.
    auto profile = uikit::Device::profile();
    if (auto it = m.find("device"); it != m.end()) {
      auto kind = it->is_string() ? uikit::deviceKindNamed(it->get<std::string>()) : std::nullopt;
      if (!kind) return std::unexpected(ControlError("\"device\" must be phone, pad or window"));
      profile = uikit::DeviceProfile::of(*kind, profile.orientation);
    }
    if (auto it = m.find("orientation"); it != m.end()) {
      auto o = it->is_string() ? uikit::orientationNamed(it->get<std::string>()) : std::nullopt;
      if (!o) return std::unexpected(ControlError("\"orientation\" must be portrait or landscape"));
      profile = profile.rotated(*o);
    }
    // Every field is checked before the device changes at all.
    auto number = [](const ScriptObject& from, const char* key, double& target,
                     bool positive) -> std::optional<ControlError> {
      // The current value serves as the fallback, so an absent field leaves its target as it was.
      auto value = numberField(from, key, target);
      if (!value) return value.error();
      // The negated comparison also refuses NaN, which a plain test for "too small" would let
      // through. Zero passes for the status bar height and the insets, but not for width or
      // height.
      if (positive ? !(*value > 0) : !(*value >= 0))
        return ControlError::wrongType(key, positive ? "a number above 0" : "a number of at least 0");
      target = *value;
      return std::nullopt;
    };
    // The pointers lead into the local profile. Width and height are written after the turn, so
    // they are not swapped: landscape with a width of 800 gives a width of 800.
    for (auto [key, target, positive] :
         {std::tuple{"width", &profile.screenSize.width, true}, std::tuple{"height", &profile.screenSize.height, true},
          std::tuple{"statusBarHeight", &profile.statusBarHeight, false}})
      if (auto problem = number(m, key, *target, positive)) return std::unexpected(*problem);
    if (auto it = m.find("safeAreaInsets"); it != m.end()) {
      if (!it->is_object()) return std::unexpected(ControlError("\"safeAreaInsets\" must be an object"));
      // Sides that are not given keep their value. The error gets a prefix, since "top" alone
      // would not say which object it belongs to.
      for (auto [key, target] :
           {std::pair{"top", &profile.safeAreaInsets.top}, std::pair{"left", &profile.safeAreaInsets.left},
            std::pair{"bottom", &profile.safeAreaInsets.bottom}, std::pair{"right", &profile.safeAreaInsets.right}})
        if (auto problem = number(*it, key, *target, false))
          return std::unexpected(ControlError("safeAreaInsets: " + problem->description()));
    }
    // Unlike rotate, this does not call viewWillTransitionToSize on the controllers; the windows
    // and their loaded root views just take the new bounds.
    uikit::Device::setProfile(profile);
    applyDeviceToWindows();
    return ScriptObject::object();
  });

  c.add("scriptResult", [](const ScriptObject& m) -> ControlResult {
    auto& results = Controls::shared().scriptResults;
    if (!results) return std::unexpected(ControlError("no script results here"));
    auto clear = boolField(m, "clear", false);
    if (!clear) return std::unexpected(clear.error());
    // Checked ahead of the first change, so a line refused for its "match" has not cleared
    // anything.
    if (auto it = m.find("match"); it != m.end() && !it->is_string())
      return std::unexpected(ControlError("\"match\" must be text"));
    // Clearing comes first, so one line can drop the old results and set its own.
    if (*clear) results->clear();
    if (auto it = m.find("default"); it != m.end()) results->setDefault(*it);
    if (auto it = m.find("match"); it != m.end()) {
      if (!it->is_string()) return std::unexpected(ControlError("\"match\" must be text"));
      // A "match" without a "result" stores null as the answer.
      results->set(it->get<std::string>(), m.value("result", ScriptObject(nullptr)));
    }
    return ScriptObject::object();
  });

  c.add("advanceClock", [](const ScriptObject& m) -> ControlResult {
    auto& queue = Controls::shared().manualQueue;
    // Having a manual queue is not enough: its clock must also be the virtual kind, otherwise the
    // control is refused.
    if (!queue || !dynamic_cast<dispatch::VirtualClock*>(&queue->clock()))
      return std::unexpected(ControlError("the clock is real; start with --clock virtual"));
    auto it = m.find("seconds");
    // Zero is accepted and negative values are refused, so a control cannot move the clock
    // backwards.
    if (it == m.end() || !it->is_number() || it->get<double>() < 0)
      return std::unexpected(ControlError("\"seconds\" must be a number of at least 0"));
    queue->advanceBy(it->get<double>());
    return ScriptObject{{"clock", queue->clock().now()}};
  });

  // The user turns the device.
  c.add("rotate", [](const ScriptObject& m) -> ControlResult {
    auto it = m.find("orientation");
    auto o = it != m.end() && it->is_string() ? uikit::orientationNamed(it->get<std::string>()) : std::nullopt;
    if (!o) return std::unexpected(ControlError("\"orientation\" must be portrait or landscape"));
    // A value from rotateDevice is the reason for failure, the opposite of a ControlResult.
    // Turning to the current orientation is no failure and answers with the unchanged size.
    if (auto problem = rotateDevice(*o)) return std::unexpected(ControlError(*problem));
    // Read after the turn, so the reply gives the new bounds.
    auto size = uikit::Screen::main().bounds().size;
    return ScriptObject{{"width", size.width}, {"height", size.height}};
  });

  // A barrier: answers once everything before it has run.
  c.add("sync", [](const ScriptObject&) -> ControlResult { return ScriptObject::object(); });

  c.add("inspect", [](const ScriptObject&) -> ControlResult {
    // Nested under "result" because run merges a handler's fields into the reply, where the
    // inspectors' keys could otherwise overwrite "id", "control" or "ok".
    return ScriptObject{{"result", Controls::shared().inspect()}};
  });

  c.addInspector(inspectCore);
}
