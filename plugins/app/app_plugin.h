// "App": bundle information, language, application state and launch URL,
// and page events for state changes and URL opens.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "plugin/plugin_base.h"

// Describes itself through public fields: the three getters return copies of identifier, jsName
// and pluginMethods, so a later change to a field doesn't reach a copy already handed out. The
// script methods take the call by const reference and return void, so none of them hands a result
// back as a return value.
class AppPlugin : public PluginBase {
 public:
  std::string identifier = "AppPlugin";
  std::string jsName = "App";
  std::vector<PluginMethodEntry> pluginMethods;
  // Held by the instance, so the tokens live no longer than the plugin unless they are copied or
  // moved out.
  std::vector<foundation::ObserverToken> observers;

  AppPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  AppPlugin();
  ~AppPlugin() override;

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  void load() override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void exitApp(const PluginCallRef& call);
  void getInfo(const PluginCallRef& call);
  void getAppLanguage(const PluginCallRef& call);
  void getLaunchUrl(const PluginCallRef& call);
  void getState(const PluginCallRef& call);
  void minimizeApp(const PluginCallRef& call);
  void toggleBackButtonHandler(const PluginCallRef& call);

  void handleUrlOpened(const foundation::Notification& notification);
  void handleUniversalLink(const foundation::Notification& notification);

  // The URL-open object for a notification record.
  static ScriptObject buildUrlOpenPayload(const foundation::Dictionary& record);

 private:
  void handleUrlNotification(const foundation::Notification& notification);
};
