#include "echo_plugin.h"

#include "host/plugin_registry.h"

// The one line that makes the class known to the runtime, whether this file
// is built into the app or into a plugin library.
TRAVINE_PLUGIN(EchoPlugin, "EchoPlugin", "Echo");

EchoPlugin::EchoPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)) {}

// One table: what the page sees (name, return kind) and what runs.
constexpr PluginMethod<EchoPlugin> kMethods[] = {{"echo", kReturnPromise, &EchoPlugin::echo}};

std::vector<PluginMethodEntry> EchoPlugin::getPluginMethods() const { return declaredMethods(kMethods); }

bool EchoPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

// Settings are read once, at load, like our own plugins do.
void EchoPlugin::load() { prefix_ = settings().getString("prefix", "").value_or(""); }

void EchoPlugin::echo(const PluginCallRef& call) {
  // A typed read: a number or a missing "value" is absent, never a crash.
  auto value = call->getString("value");
  if (!value) return call->reject("Must provide a value", "ECHO_NO_VALUE");
  ScriptObject answer = {{"value", prefix_ + *value}};
  emitEvent("echoed", answer);
  call->resolve(answer);
}
