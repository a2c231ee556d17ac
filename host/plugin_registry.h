// The plugin classes the bridge can construct, by class name, each through
// its designated constructor (bridge, plugin id, plugin name).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"

struct PluginClass {
  std::string className;
  std::string jsName;
  std::function<std::shared_ptr<PluginBase>(std::weak_ptr<BridgeHandle>, std::string, std::string)> create;
};

// Every plugin class of the app, in registration order.
const std::vector<PluginClass>& pluginClasses();
