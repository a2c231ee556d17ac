/*
 * Turns page calls into work on the status-bar controller. Arguments are checked in the call
 * itself, so a bad one is rejected before anything is queued, and accepted changes are resolved
 * without waiting for the main queue. getInfo is the exception: it answers from the queued task,
 * because the state is read there. Queued tasks hold the plugin weakly and check the controller
 * again, which is null when load found no bridge.
 */
#include "plugins/statusbar/status_bar_plugin.h"

#include "platform/dispatch/main_queue.h"
#include "plugin/bridge_helpers.h"

namespace {

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<StatusBarPlugin> kMethods[] = {
    {"setStyle", kReturnPromise, &StatusBarPlugin::setStyle},
    {"setBackgroundColor", kReturnPromise, &StatusBarPlugin::setBackgroundColor},
    {"show", kReturnPromise, &StatusBarPlugin::show},
    {"hide", kReturnPromise, &StatusBarPlugin::hide},
    {"getInfo", kReturnPromise, &StatusBarPlugin::getInfo},
    {"setOverlaysWebView", kReturnPromise, &StatusBarPlugin::setOverlaysWebView},
};

}  // namespace

StatusBarPlugin::StatusBarPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)) {}

StatusBarPlugin::StatusBarPlugin() : pluginMethods(declaredMethods(kMethods)) {}

// Dispatches from the same table that fills pluginMethods, so a method added to kMethods is both
// declared and callable.
bool StatusBarPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

// Unusable values fall back instead of failing: "overlaysWebView" given as the text "false" stays
// true, a malformed colour becomes black and an unknown style becomes the default.
StatusBarConfig StatusBarPlugin::configFrom(const PluginSettings& settings) {
  StatusBarConfig config;
  config.overlaysWebView = settings.getBool("overlaysWebView", true);
  if (auto text = settings.getString("backgroundColor", std::nullopt))
    config.backgroundColor = parseHexColor(*text).value_or(uikit::Color::black());
  if (auto text = settings.getString("style", std::nullopt)) config.style = styleFromString(*text);
  return config;
}

ScriptObject StatusBarPlugin::infoObject(const StatusBarInfo& info) {
  // A colour without components cannot be written as text; the key stays,
  // as null.
  return ScriptObject{{"visible", info.visible.value_or(false)},
                      {"style", info.style.value_or("DEFAULT")},
                      {"color", info.color ? ScriptObject(*info.color) : ScriptObject(nullptr)},
                      {"overlays", info.overlays.value_or(true)},
                      {"height", info.height.value_or(0.0)}};
}

void StatusBarPlugin::load() {
  auto b = bridge();
  // statusBar stays null from here on, and each method copes with that.
  if (!b) return;
  statusBar = StatusBar::create(b, configFrom(settings()));
}

// Needs a shared_ptr to own the plugin already, so it cannot be used from a constructor.
std::weak_ptr<StatusBarPlugin> StatusBarPlugin::weakSelf() {
  return std::static_pointer_cast<StatusBarPlugin>(shared_from_this());
}

void StatusBarPlugin::setStyle(const PluginCallRef& call) {
  // Only sets the bridge's style property, so it needs no main-queue hop.
  if (auto style = call->getString("style"); style && statusBar) statusBar->setStyle(styleFromString(*style));
  // Resolved even when the style is missing, which leaves the last one in place. Unknown text does
  // change it, to the default.
  call->resolve(ScriptObject::object());
}

void StatusBarPlugin::setBackgroundColor(const PluginCallRef& call) {
  auto text = call->getString("color");
  if (!text) return call->reject("Must provide a color");
  auto color = parseHexColor(*text);
  if (!color) return call->reject("Invalid color: expected #RRGGBB or #RRGGBBAA");
  std::weak_ptr<StatusBarPlugin> weak = weakSelf();
  // Resolved before the colour is set, yet a later getInfo sees it, because the main queue runs
  // tasks in order.
  dispatch::mainQueue().async([weak, color = *color] {
    auto self = weak.lock();
    if (self && self->statusBar) self->statusBar->setBackgroundColor(color);
  });
  call->resolve();
}

void StatusBarPlugin::changeAndReport(const std::string& event, std::function<void(StatusBar&)> work) {
  std::weak_ptr<StatusBarPlugin> weak = weakSelf();
  // The task outlives this call, so it takes its own copies of the event name and the work.
  dispatch::mainQueue().async([weak, event, work = std::move(work)] {
    auto self = weak.lock();
    if (!self || !self->statusBar) return;
    work(*self->statusBar);
    // Sent even if the work changed nothing. The state is read after the work, so visibility is
    // new, but the layout that show and hide delay is still to come.
    self->emitEvent(event, infoObject(self->statusBar->getInfo()), false);
  });
}

void StatusBarPlugin::show(const PluginCallRef& call) {
  // The controller takes unknown animation names as a fade too, so no text is rejected here.
  auto animation = call->getString("animation", "FADE");
  changeAndReport(statusBarVisibilityChanged, [animation](StatusBar& bar) { bar.show(animation); });
  call->resolve();
}

void StatusBarPlugin::hide(const PluginCallRef& call) {
  auto animation = call->getString("animation", "FADE");
  changeAndReport(statusBarVisibilityChanged, [animation](StatusBar& bar) { bar.hide(animation); });
  call->resolve();
}

void StatusBarPlugin::getInfo(const PluginCallRef& call) {
  std::weak_ptr<StatusBarPlugin> weak = weakSelf();
  dispatch::mainQueue().async([weak, call] {
    auto self = weak.lock();
    // Loaded without a bridge there is no state to report; say so rather
    // than invent one.
    if (!self || !self->statusBar) return call->reject("StatusBar is not available");
    call->resolve(infoObject(self->statusBar->getInfo()));
  });
}

void StatusBarPlugin::setOverlaysWebView(const PluginCallRef& call) {
  auto overlay = call->getBool("overlay");
  // No conversion: "false" and 0 are rejected just like a missing value.
  if (!overlay) return call->reject("Must provide overlay as a boolean");
  changeAndReport(statusBarOverlayChanged, [value = *overlay](StatusBar& bar) { bar.setOverlaysWebView(value); });
  call->resolve();
}
