/*
 * Turns script calls into work for one shared Haptics helper. The kMethods table serves both to
 * declare the methods and to dispatch them in invoke. Each method reads its options, if it has
 * any, before handing schedule a small closure, so the queued work carries plain values and does
 * not touch the call. Because the helper is shared by all calls, the selection generator made by
 * one call is there for the next.
 */
#include "plugins/haptics/haptics_plugin.h"

#include "platform/dispatch/main_queue.h"

namespace {
std::optional<std::string> textOption(const ScriptObject& options, const char* key) {
  auto it = options.find(key);
  // A missing key and a value of another type look the same to the caller: both give an empty
  // optional.
  if (it == options.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<HapticsPlugin> kMethods[] = {
    {"impact", kReturnPromise, &HapticsPlugin::impact},
    {"notification", kReturnPromise, &HapticsPlugin::notification},
    {"selectionStart", kReturnPromise, &HapticsPlugin::selectionStart},
    {"selectionChanged", kReturnPromise, &HapticsPlugin::selectionChanged},
    {"selectionEnd", kReturnPromise, &HapticsPlugin::selectionEnd},
    {"vibrate", kReturnPromise, &HapticsPlugin::vibrate},
};

}  // namespace

HapticsPlugin::HapticsPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)),
      implementation(std::make_shared<Haptics>()) {}

HapticsPlugin::HapticsPlugin()
    : pluginMethods(declaredMethods(kMethods)), implementation(std::make_shared<Haptics>()) {}

// Looks the name up in the same table that was declared to the bridge, so a new method needs just
// one new row there.
bool HapticsPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

haptics::ImpactFeedbackStyle HapticsPlugin::impactStyle(const ScriptObject& options) {
  auto style = textOption(options, "style");
  // An empty optional equals no text, so a missing style falls through to heavy, as does "light"
  // in lower case.
  if (style == "LIGHT") return haptics::ImpactFeedbackStyle::light;
  if (style == "MEDIUM") return haptics::ImpactFeedbackStyle::medium;
  return haptics::ImpactFeedbackStyle::heavy;
}

haptics::NotificationFeedbackType HapticsPlugin::notificationType(const ScriptObject& options) {
  auto type = textOption(options, "type");
  if (type == "WARNING") return haptics::NotificationFeedbackType::warning;
  if (type == "ERROR") return haptics::NotificationFeedbackType::error;
  return haptics::NotificationFeedbackType::success;
}

// A template defined in this source file, so its callers must stay here too. The work is kept in a
// const closure and must be callable as const.
template <class Work>
void HapticsPlugin::schedule(const PluginCallRef& call, Work work) {
  // Held strongly: feedback asked for is produced even if the plugin goes.
  dispatch::mainQueue().async([helper = implementation, work = std::move(work)] { work(*helper); });
  // Resolves once the work is queued, not once it has run, so the page does not learn whether the
  // hardware played anything.
  call->resolve();
}

void HapticsPlugin::impact(const PluginCallRef& call) {
  auto style = impactStyle(call->options());
  schedule(call, [style](Haptics& h) { h.impact(style); });
}

void HapticsPlugin::notification(const PluginCallRef& call) {
  auto type = notificationType(call->options());
  schedule(call, [type](Haptics& h) { h.notification(type); });
}

void HapticsPlugin::selectionStart(const PluginCallRef& call) {
  schedule(call, [](Haptics& h) { h.selectionStart(); });
}

void HapticsPlugin::selectionChanged(const PluginCallRef& call) {
  schedule(call, [](Haptics& h) { h.selectionChanged(); });
}

void HapticsPlugin::selectionEnd(const PluginCallRef& call) {
  schedule(call, [](Haptics& h) { h.selectionEnd(); });
}

void HapticsPlugin::vibrate(const PluginCallRef& call) {
  // The option is in milliseconds and the helper takes seconds: the default 300 becomes 0.3. The
  // division is in floating point, so short lengths are not cut to zero.
  double seconds = call->getDouble("duration", 300) / 1000;
  schedule(call, [seconds](Haptics& h) { h.vibrate(seconds); });
}
