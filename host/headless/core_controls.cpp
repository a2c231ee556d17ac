// Controls for the application shell: state changes, URL opens, scenes, the
// device, script results, the virtual clock and UI-model inspection.
#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/headless/headless_connection.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace {

std::optional<uikit::ApplicationState> stateFromText(const std::string& s) {
  if (s == "active") return uikit::ApplicationState::active;
  if (s == "inactive") return uikit::ApplicationState::inactive;
  if (s == "background") return uikit::ApplicationState::background;
  return std::nullopt;
}

const char* stateName(uikit::ApplicationState s) {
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
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) return v.get<double>();
  if (v.is_object()) {
    foundation::Dictionary d;
    for (auto& [k, item] : v.items()) d[k] = anyFromJson(item);
    return d;
  }
  return v;
}

std::expected<std::vector<uikit::OpenURLContext>, std::string> urlContexts(const ScriptObject& m) {
  std::vector<ScriptObject> items;
  if (auto it = m.find("urls"); it != m.end()) {
    if (!it->is_array()) return std::unexpected("\"urls\" must be a list");
    for (const auto& u : *it) items.push_back(u);
  } else if (auto url = m.find("url"); url != m.end()) {
    ScriptObject one = {{"url", *url}};
    if (auto opts = m.find("options"); opts != m.end()) one["options"] = *opts;
    items.push_back(one);
  } else {
    return std::unexpected("\"url\" or \"urls\" is required");
  }
  std::vector<uikit::OpenURLContext> out;
  for (auto item : items) {
    if (item.is_string()) item = ScriptObject{{"url", item}};
    if (!item.is_object() || !item["url"].is_string()) return std::unexpected("each URL must be text");
    auto url = foundation::URL::parse(item["url"].get<std::string>());
    if (!url) return std::unexpected("not a URL: " + item["url"].get<std::string>());
    uikit::OpenURLContext context{*url, {}};
    if (auto opts = item.find("options"); opts != item.end()) {
      if (!opts->is_object()) return std::unexpected("\"options\" must be an object");
      for (auto& [k, v] : opts->items()) context.options[k] = anyFromJson(v);
    }
    out.push_back(std::move(context));
  }
  return out;
}

ScriptObject viewJson(const std::shared_ptr<uikit::View>& v) {
  if (!v) return nullptr;
  auto f = v->frame();
  ScriptObject out = {{"class", v->className()}, {"frame", rectJson(f.minX(), f.minY(), f.width(), f.height())},
                      {"hidden", v->isHidden()}};
  auto parent = v->superview();
  out["superview"] = parent ? ScriptObject(parent->className()) : ScriptObject(nullptr);
  return out;
}

void inspectCore(ScriptObject& result) {
  auto& app = uikit::Application::shared();
  result["applicationState"] = stateName(app.applicationState());
  const auto& device = uikit::Device::profile();
  result["device"] = {{"idiom", device.idiom == uikit::UserInterfaceIdiom::pad ? "pad" : "phone"},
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
  if (auto host = rootControllerAt(0)) {
    result["rootView"] = viewJson(host->view());
    result["webView"] = viewJson(host->webView());
  }
  auto& controls = Controls::shared();
  if (controls.manualQueue) result["clock"] = controls.manualQueue->clock().now();
  if (controls.scriptResults) {
    auto scripts = ScriptObject::array();
    for (const auto& s : controls.scriptResults->evaluated()) scripts.push_back(s);
    result["scripts"] = scripts;
  }
}

}  // namespace

void registerCoreControls() {
  auto& c = Controls::shared();

  c.add("appState", [](const ScriptObject& m) -> ControlResult {
    auto it = m.find("state");
    auto state = it != m.end() && it->is_string() ? stateFromText(it->get<std::string>()) : std::nullopt;
    if (!state) return std::unexpected("\"state\" must be active, inactive or background");
    uikit::Application::shared().transitionTo(*state);
    return ScriptObject::object();
  });

  c.add("openUrl", [](const ScriptObject& m) -> ControlResult {
    auto contexts = urlContexts(m);
    if (!contexts) return std::unexpected(contexts.error());
    auto scene = sceneAt(sceneIndex(m));
    if (!scene) return std::unexpected("no such scene");
    // The system hands every URL opened at once to the scene in one call.
    if (auto d = scene->delegate()) d->sceneOpenURLContexts(scene, *contexts);
    return ScriptObject::object();
  });

  c.add("universalLink", [](const ScriptObject& m) -> ControlResult {
    auto it = m.find("url");
    if (it == m.end() || !it->is_string()) return std::unexpected("\"url\" must be text");
    auto url = foundation::URL::parse(it->get<std::string>());
    if (!url) return std::unexpected("not a URL");
    auto scene = sceneAt(sceneIndex(m));
    if (!scene) return std::unexpected("no such scene");
    if (auto d = scene->delegate()) d->sceneContinueUserActivity(scene, {uikit::kUserActivityTypeBrowsingWeb, *url});
    return ScriptObject::object();
  });

  c.add("connectScene", [](const ScriptObject& m) -> ControlResult {
    bool windowScene = true;
    if (auto it = m.find("windowScene"); it != m.end()) {
      if (!it->is_boolean()) return std::unexpected("\"windowScene\" must be a boolean");
      windowScene = it->get<bool>();
    }
    std::string role = uikit::kWindowSceneSessionRoleApplication;
    if (auto it = m.find("role"); it != m.end() && it->is_string()) role = it->get<std::string>();
    uikit::ConnectionOptions options;
    if (m.contains("url") || m.contains("urls")) {
      auto contexts = urlContexts(m);
      if (!contexts) return std::unexpected(contexts.error());
      options.urlContexts = *contexts;
    }
    if (auto it = m.find("universalLink"); it != m.end() && it->is_string()) {
      if (auto url = foundation::URL::parse(it->get<std::string>()))
        options.userActivities.push_back({uikit::kUserActivityTypeBrowsingWeb, *url});
    }
    uikit::Application::shared().connectScene(role, windowScene, options);
    return ScriptObject{{"scene", uikit::Application::shared().connectedScenes().size() - 1}};
  });

  c.add("setDevice", [](const ScriptObject& m) -> ControlResult {
    auto profile = uikit::Device::profile();
    if (auto it = m.find("device"); it != m.end()) {
      if (*it == "pad") profile = uikit::DeviceProfile::pad();
      else if (*it == "phone") profile = uikit::DeviceProfile::phone();
      else return std::unexpected("\"device\" must be phone or pad");
    }
    auto number = [&](const char* key, double& target) {
      if (auto it = m.find(key); it != m.end() && it->is_number()) target = it->get<double>();
    };
    number("width", profile.screenSize.width);
    number("height", profile.screenSize.height);
    number("statusBarHeight", profile.statusBarHeight);
    if (auto it = m.find("safeAreaInsets"); it != m.end() && it->is_object()) {
      auto inset = [&](const char* key, double& target) {
        if (auto v = it->find(key); v != it->end() && v->is_number()) target = v->get<double>();
      };
      inset("top", profile.safeAreaInsets.top);
      inset("left", profile.safeAreaInsets.left);
      inset("bottom", profile.safeAreaInsets.bottom);
      inset("right", profile.safeAreaInsets.right);
    }
    uikit::Device::setProfile(profile);
    applyDeviceToWindows();
    return ScriptObject::object();
  });

  c.add("scriptResult", [](const ScriptObject& m) -> ControlResult {
    auto& results = Controls::shared().scriptResults;
    if (!results) return std::unexpected("no script results here");
    if (m.value("clear", false)) results->clear();
    if (auto it = m.find("default"); it != m.end()) results->setDefault(*it);
    if (auto it = m.find("match"); it != m.end()) {
      if (!it->is_string()) return std::unexpected("\"match\" must be text");
      results->set(it->get<std::string>(), m.value("result", ScriptObject(nullptr)));
    }
    return ScriptObject::object();
  });

  c.add("advanceClock", [](const ScriptObject& m) -> ControlResult {
    auto& queue = Controls::shared().manualQueue;
    if (!queue || !dynamic_cast<dispatch::VirtualClock*>(&queue->clock()))
      return std::unexpected("the clock is real; start with --clock virtual");
    auto it = m.find("seconds");
    if (it == m.end() || !it->is_number() || it->get<double>() < 0)
      return std::unexpected("\"seconds\" must be a number of at least 0");
    queue->advanceBy(it->get<double>());
    return ScriptObject{{"clock", queue->clock().now()}};
  });

  // A barrier: answers once everything before it has run.
  c.add("sync", [](const ScriptObject&) -> ControlResult { return ScriptObject::object(); });

  c.add("inspect", [](const ScriptObject&) -> ControlResult {
    return ScriptObject{{"result", Controls::shared().inspect()}};
  });

  c.addInspector(inspectCore);
}
