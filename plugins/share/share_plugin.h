// "Share": opens the system share sheet with the page's text, URL and files
// and answers with the chosen activity. Keeps no state: whether a sheet is up
// is read from the root view controller's presented chain each time.
#pragma once

#include <string>
#include <vector>

#include "plugin/plugin_base.h"

class SharePlugin : public PluginBase {
 public:
  std::string identifier = "SharePlugin";
  std::string jsName = "Share";
  std::vector<PluginMethodEntry> pluginMethods;

  SharePlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  SharePlugin();

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void canShare(const PluginCallRef& call);
  void share(const PluginCallRef& call);

 private:
};
