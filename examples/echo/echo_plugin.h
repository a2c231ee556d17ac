// "Echo": an example plugin of an app's own. It answers "echo" with the text
// it was given, after the prefix from the app's config ("plugins.Echo.prefix"),
// and tells listeners of "echoed" about every answer.
#pragma once

#include <string>
#include <vector>

#include "plugin/plugin_base.h"

class EchoPlugin : public PluginBase {
 public:
  EchoPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);

  std::string getIdentifier() const override { return "EchoPlugin"; }
  std::string getJsName() const override { return "Echo"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;
  void load() override;

  void echo(const PluginCallRef& call);

 private:
  std::string prefix_;
};
