// "StatusBar": the page's front to the status-bar controller. Reads the
// plugin settings once at load, creates the controller with them, runs the
// page's requests on the main queue and reports visibility and overlay
// changes as events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"
#include "plugins/statusbar/status_bar.h"

class StatusBarPlugin : public PluginBase {
 public:
  std::string identifier = "StatusBarPlugin";
  std::string jsName = "StatusBar";
  std::vector<PluginMethodEntry> pluginMethods;
  std::shared_ptr<StatusBar> statusBar;
  std::string statusBarVisibilityChanged = "statusBarVisibilityChanged";
  std::string statusBarOverlayChanged = "statusBarOverlayChanged";

  StatusBarPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  StatusBarPlugin();

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  void load() override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void setStyle(const PluginCallRef& call);
  void setBackgroundColor(const PluginCallRef& call);
  void show(const PluginCallRef& call);
  void hide(const PluginCallRef& call);
  void getInfo(const PluginCallRef& call);
  void setOverlaysWebView(const PluginCallRef& call);

  // The settings as the controller's configuration.
  static StatusBarConfig configFrom(const PluginSettings& settings);
  // The five-key object of "getInfo" and both events.
  static ScriptObject infoObject(const StatusBarInfo& info);

 private:
  std::weak_ptr<StatusBarPlugin> weakSelf();
  // Runs `work` with the controller on the main queue, then emits `event`
  // with the controller's state.
  void changeAndReport(const std::string& event, std::function<void(StatusBar&)> work);
};
