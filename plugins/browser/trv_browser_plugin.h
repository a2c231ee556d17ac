// "Browser": opens a web URL in the in-app browser sheet over the app and
// closes it, with "browserPageLoaded" and "browserFinished" events. Owns its
// Browser for its whole life.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"
#include "plugins/browser/browser.h"

class TRVBrowserPlugin : public PluginBase {
 public:
  std::string identifier = "TRVBrowserPlugin";
  std::string jsName = "Browser";
  std::vector<PluginMethodEntry> pluginMethods;
  std::shared_ptr<Browser> implementation;

  TRVBrowserPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  TRVBrowserPlugin();

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void open(const PluginCallRef& call);
  void close(const PluginCallRef& call);

 private:
  void browserEventDidOccur(BrowserEvent event);
};
