// "Haptics": impact, notification and selection feedback and timed
// vibration. Maps the page's option texts to feedback values and runs the
// feedback on the main queue; every call resolves at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"
#include "plugins/haptics/haptics.h"

class HapticsPlugin : public PluginBase {
 public:
  std::string identifier = "HapticsPlugin";
  std::string jsName = "Haptics";
  std::vector<PluginMethodEntry> pluginMethods;
  std::shared_ptr<Haptics> implementation;

  HapticsPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  HapticsPlugin();

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void impact(const PluginCallRef& call);
  void notification(const PluginCallRef& call);
  void selectionStart(const PluginCallRef& call);
  void selectionChanged(const PluginCallRef& call);
  void selectionEnd(const PluginCallRef& call);
  void vibrate(const PluginCallRef& call);

  // Option text to feedback value; case-sensitive, anything unlisted (or not
  // text) gives heavy and success.
  static haptics::ImpactFeedbackStyle impactStyle(const ScriptObject& options);
  static haptics::NotificationFeedbackType notificationType(const ScriptObject& options);

 private:
  // Runs `work` on the main queue with the helper held, then resolves.
  template <class Work>
  void schedule(const PluginCallRef& call, Work work);
};
