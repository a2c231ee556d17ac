// Controls for the status bar: the root view appearing, size transitions,
// status-bar taps and the device's bar geometry, plus inspection of the
// bar's properties, the background view and the web view's frame.
#include <optional>

#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/web_host_view_controller.h"
#include "platform/uikit/application.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/status_bar_manager.h"
#include "platform/uikit/window.h"
#include "plugins/statusbar/status_bar_plugin.h"

namespace {

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a style is added. The "?" is reached only by a value outside those listed.
const char* styleText(StatusBarStyle style) {
  switch (style) {
    case StatusBarStyle::defaultStyle:
      return "default";
    case StatusBarStyle::lightContent:
      return "lightContent";
    case StatusBarStyle::darkContent:
      return "darkContent";
  }
  return "?";
}

const char* animationText(StatusBarAnimation animation) {
  switch (animation) {
    case StatusBarAnimation::none:
      return "none";
    case StatusBarAnimation::fade:
      return "fade";
    case StatusBarAnimation::slide:
      return "slide";
  }
  return "?";
}

ScriptObject rect(const uikit::Rect& r) { return rectJson(r.minX(), r.minY(), r.width(), r.height()); }

[[nodiscard]] std::expected<std::shared_ptr<WebHostViewController>, ControlError> rootFor(const ScriptObject& m) {
  return bridgeRootFor(m);
}

// Gives the same empty result for a missing key and for a value that is not a number. A caller
// that must tell these apart has to ask m.contains as well, as statusBarGeometry does.
std::optional<double> number(const ScriptObject& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Follows several links that may each be missing: the window, its scene, the bridge, the plugin
// and the web view. A gap gives a null or leaves a key out, and never an error.
ScriptObject describe(const std::shared_ptr<WebHostViewController>& root) {
  ScriptObject out = {{"style", styleText(root->statusBarStyle())},
                      {"visible", root->statusBarVisible()},
                      {"animation", animationText(root->statusBarAnimation())}};
  // The view is asked for only once it is loaded, because in UIKit merely reading a controller's
  // view loads it, and an inspection should not change what it inspects.
  auto window = root->isViewLoaded() ? root->view()->window() : nullptr;
  auto scene = window ? window->windowScene() : nullptr;
  out["frame"] = scene ? rect(scene->statusBarManager()->statusBarFrame()) : ScriptObject(nullptr);

  std::shared_ptr<uikit::View> background;
  auto plugin =
      root->bridge() ? std::dynamic_pointer_cast<StatusBarPlugin>(root->bridge()->plugin("StatusBar")) : nullptr;
  // Without the plugin or its status bar, "overlaysWebView" is left out and the background view is
  // reported as not existing.
  if (plugin && plugin->statusBar) {
    out["overlaysWebView"] = plugin->statusBar->isOverlayingWebview;
    background = plugin->statusBar->backgroundView;
  }
  // "exists" is always present; the other keys are added only for a view that is there. A view
  // that is kept but taken out of the hierarchy shows "exists" true and "attached" false.
  ScriptObject bg = {{"exists", background != nullptr}};
  if (background) {
    auto parent = background->superview();
    auto color = background->backgroundColor();
    // The text is empty both for a view with no color and for a color that hex cannot express, so
    // a null "color" covers either case.
    auto text = color ? hex(*color) : std::nullopt;
    bg["attached"] = parent != nullptr;
    bg["superview"] = parent ? ScriptObject(parent->className()) : ScriptObject(nullptr);
    bg["hidden"] = background->isHidden();
    bg["frame"] = rect(background->frame());
    bg["color"] = text ? ScriptObject(*text) : ScriptObject(nullptr);
    bg["autoresizingMask"] = background->autoresizingMask();
  }
  out["backgroundView"] = bg;
  auto web = root->webView();
  out["webViewFrame"] = web ? rect(web->frame()) : ScriptObject(nullptr);
  if (web) out["webViewSafeAreaTop"] = web->safeAreaInsets().top;
  return out;
}

// Adds no "statusBar" key at all when none of the scenes has a bridge root.
void inspectStatusBar(ScriptObject& result) {
  // The first scene with a bridge window.
  for (const auto& scene : uikit::Application::shared().connectedScenes()) {
    if (auto root = bridgeRootOfScene(scene)) {
      result["statusBar"] = describe(root);
      return;
    }
  }
}

}  // namespace

void registerStatusBarControls() {
  auto& c = Controls::shared();

  c.add("viewDidAppear", [](const ScriptObject& m) -> ControlResult {
    auto root = rootFor(m);
    if (!root) return std::unexpected(root.error());
    (*root)->viewDidAppear(false);
    return ScriptObject::object();
  });

  c.add("viewTransition", [](const ScriptObject& m) -> ControlResult {
    auto width = number(m, "width"), height = number(m, "height");
    // Both fields are required, and 0 is refused: a width of 844 with a height of 0 gets the error
    // before a page is even looked up.
    if (!width || !height || *width <= 0 || *height <= 0)
      return std::unexpected(ControlError("\"width\" and \"height\" must be positive numbers"));
    auto root = rootFor(m);
    if (!root) return std::unexpected(root.error());
    uikit::Size size{*width, *height};
    // The controller hears of the new size first, then the scene's windows
    // and the root view take it, as in the rotation animation.
    (*root)->viewWillTransitionToSize(size);
    auto window = (*root)->view()->window();
    auto scene = window ? window->windowScene() : nullptr;
    // Each window of the scene is placed at the origin with the full new size, so 844 by 390 gives
    // {0, 0, 844, 390}. Without a scene only the root view is resized.
    if (scene)
      for (const auto& w : scene->windows()) w->setFrame(uikit::Rect{{0, 0}, size});
    (*root)->view()->setFrame(uikit::Rect{{0, 0}, size});
    return ScriptObject::object();
  });

  c.add("statusBarTap", [](const ScriptObject& m) -> ControlResult {
    auto root = rootFor(m);
    if (!root) return std::unexpected(root.error());
    (*root)->statusBarTapped();
    return ScriptObject::object();
  });

  c.add("statusBarGeometry", [](const ScriptObject& m) -> ControlResult {
    // An empty result may mean absent or not a number, and m.contains separates the two:
    // {"height": "20"} is refused, while {} keeps the present height. Both fields are checked
    // before the profile is stored, so a bad "topInset" does not let a good "height" through.
    auto height = number(m, "height"), top = number(m, "topInset");
    if (m.contains("height") && (!height || *height < 0))
      return std::unexpected(ControlError("\"height\" must be a number >= 0"));
    if (m.contains("topInset") && (!top || *top < 0))
      return std::unexpected(ControlError("\"topInset\" must be a number >= 0"));
    // Works on a copy of the whole profile, so whatever the command does not name keeps its value
    // when the copy is stored.
    auto profile = uikit::Device::profile();
    if (height) profile.statusBarHeight = *height;
    if (top) profile.safeAreaInsets.top = *top;
    uikit::Device::setProfile(profile);
    // Takes no arguments, so the new profile has to be stored before this call for the windows to
    // pick it up.
    applyDeviceToWindows();
    // Reports the values now in force, including any the command left alone, so a command without
    // fields reads the current geometry.
    return ScriptObject{{"statusBarHeight", profile.statusBarHeight}, {"topInset", profile.safeAreaInsets.top}};
  });

  // Gives the same description as the inspector, but for the root the command selects and not for
  // the first scene that has one.
  c.add("inspectStatusBar", [](const ScriptObject& m) -> ControlResult {
    auto root = rootFor(m);
    if (!root) return std::unexpected(root.error());
    return ScriptObject{{"statusBar", describe(*root)}};
  });

  c.addInspector(inspectStatusBar);
}
