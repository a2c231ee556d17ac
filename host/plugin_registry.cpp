#include "host/plugin_registry.h"

#include "plugins/app/app_plugin.h"
#include "plugins/statusbar/status_bar_plugin.h"
#include "plugins/keyboard/keyboard_plugin.h"
#include "plugins/browser/trv_browser_plugin.h"
#include "plugins/haptics/haptics_plugin.h"
#include "plugins/share/share_plugin.h"
#include "plugins/filesystem/filesystem_plugin.h"

namespace {
template <class P>
PluginClass entry(const char* className, const char* jsName) {
  return PluginClass{className, jsName, [](std::weak_ptr<BridgeHandle> bridge, std::string id, std::string name) {
                       return std::static_pointer_cast<PluginBase>(
                           std::make_shared<P>(std::move(bridge), std::move(id), std::move(name)));
                     }};
}
}  // namespace

const std::vector<PluginClass>& pluginClasses() {
  static const std::vector<PluginClass> classes = {
      entry<AppPlugin>("AppPlugin", "App"),
      entry<StatusBarPlugin>("StatusBarPlugin", "StatusBar"),
      entry<KeyboardPlugin>("KeyboardPlugin", "Keyboard"),
      entry<TRVBrowserPlugin>("TRVBrowserPlugin", "Browser"),
      entry<HapticsPlugin>("HapticsPlugin", "Haptics"),
      entry<SharePlugin>("SharePlugin", "Share"),
      entry<FilesystemPlugin>("FilesystemPlugin", "Filesystem"),
  };
  return classes;
}
