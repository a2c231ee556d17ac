/*
 * Tells the page the app's names and versions, language, launch URL and active state, and sends it
 * events for opened URLs and lifecycle changes. Script calls come in through invoke, which finds
 * the handler in kMethods, the table that also fills pluginMethods. load registers the observers:
 * URL notifications go through handleUrlNotification to the appUrlOpen event, and application
 * notifications become appStateChange, pause and resume. The destructor undoes both kinds of
 * registration.
 */
#include "plugins/app/app_plugin.h"

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application.h"
#include "platform/uikit/scene.h"
#include "plugin/bridge_notifications.h"
#include "plugin/bridge_services.h"

namespace {

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<AppPlugin> kMethods[] = {
    {"exitApp", kReturnPromise, &AppPlugin::exitApp},
    {"getInfo", kReturnPromise, &AppPlugin::getInfo},
    {"getAppLanguage", kReturnPromise, &AppPlugin::getAppLanguage},
    {"getLaunchUrl", kReturnPromise, &AppPlugin::getLaunchUrl},
    {"getState", kReturnPromise, &AppPlugin::getState},
    {"minimizeApp", kReturnPromise, &AppPlugin::minimizeApp},
    {"toggleBackButtonHandler", kReturnPromise, &AppPlugin::toggleBackButtonHandler},
};

}  // namespace

AppPlugin::AppPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)) {}

AppPlugin::AppPlugin() : pluginMethods(declaredMethods(kMethods)) {}

AppPlugin::~AppPlugin() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // The URL handlers capture a bare `this`, so they must be gone before the plugin is. Removal
  // goes by the same pointer that load registered.
  center.removeObserver(static_cast<const void*>(this));
  for (const auto& token : observers) center.removeObserver(token);
}

bool AppPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

void AppPlugin::load() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Selector-style: removed all at once with the plugin as observer.
  center.addObserver(static_cast<const void*>(this), OpenUrlNotification, nullptr,
                     [this](const foundation::Notification& n) { handleUrlOpened(n); });
  center.addObserver(static_cast<const void*>(this), OpenUniversalLinkNotification, nullptr,
                     [this](const foundation::Notification& n) { handleUniversalLink(n); });

  // shared_from_this throws std::bad_weak_ptr unless a shared pointer owns the plugin, so load
  // cannot run from the constructor. The handlers hold the plugin weakly: a strong pointer would
  // keep it alive, and the destructor that removes them would not run.
  std::weak_ptr<AppPlugin> weak = std::static_pointer_cast<AppPlugin>(shared_from_this());
  auto main = dispatch::mainQueuePtr();
  auto observe = [&](const char* name, const char* event, std::optional<ScriptObject> data) {
    observers.push_back(center.addObserver(name, nullptr, main, [weak, event, data](const foundation::Notification&) {
      if (auto self = weak.lock()) self->emitEvent(event, data);
    }));
  };
  observe(uikit::kApplicationDidBecomeActiveNotification, "appStateChange", ScriptObject{{"isActive", true}});
  observe(uikit::kApplicationWillResignActiveNotification, "appStateChange", ScriptObject{{"isActive", false}});
  observe(uikit::kApplicationDidEnterBackgroundNotification, "pause", std::nullopt);
  observe(uikit::kApplicationWillEnterForegroundNotification, "resume", std::nullopt);
}

void AppPlugin::handleUrlOpened(const foundation::Notification& notification) { handleUrlNotification(notification); }

void AppPlugin::handleUniversalLink(const foundation::Notification& notification) {
  handleUrlNotification(notification);
}

void AppPlugin::handleUrlNotification(const foundation::Notification& notification) {
  // This form of any_cast gives null for another type instead of throwing, so a notification
  // without a Dictionary is ignored.
  const auto* record = std::any_cast<foundation::Dictionary>(&notification.object);
  if (!record) return;
  // Sent with retainUntilConsumed set, as a URL can open the app before the page listens. A record
  // without a URL still sends the event, with an empty object.
  emitEvent("appUrlOpen", buildUrlOpenPayload(*record), true);
}

ScriptObject AppPlugin::buildUrlOpenPayload(const foundation::Dictionary& record) {
  auto urlEntry = record.find("url");
  const foundation::URL* url = urlEntry == record.end() ? nullptr : std::any_cast<foundation::URL>(&urlEntry->second);
  if (!url) return ScriptObject::object();

  foundation::Dictionary options;
  if (auto it = record.find("options"); it != record.end()) {
    if (const auto* dict = std::any_cast<foundation::Dictionary>(&it->second)) options = *dict;
  }
  // A missing key, or a value not held as std::string, gives "", so both fields are present
  // whenever there is a URL.
  auto text = [&](const char* key) -> std::string {
    auto it = options.find(key);
    if (it == options.end()) return "";
    const auto* s = std::any_cast<std::string>(&it->second);
    return s ? *s : "";
  };
  return ScriptObject{{"url", url->absoluteString()},
                      {"iosSourceApplication", text(uikit::kOpenURLOptionsSourceApplicationKey)},
                      {"iosOpenInPlace", text(uikit::kOpenURLOptionsOpenInPlaceKey)}};
}

// The table still lists this name, so invoke returns true and the page gets the UNIMPLEMENTED
// rejection.
void AppPlugin::exitApp(const PluginCallRef& call) { call->unimplemented(); }

void AppPlugin::getInfo(const PluginCallRef& call) {
  auto bundle = foundation::Bundle::main();
  if (!bundle || !bundle->infoDictionary()) {
    call->reject("Unable to get App Info");
    return;
  }
  // A missing entry becomes "", so a resolved answer has all four keys.
  auto value = [&](const char* key) { return bundle->stringForKey(key).value_or(""); };
  call->resolve(ScriptObject{{"name", value("CFBundleDisplayName")},
                             {"id", value("CFBundleIdentifier")},
                             {"build", value("CFBundleVersion")},
                             {"version", value("CFBundleShortVersionString")}});
}

void AppPlugin::getAppLanguage(const PluginCallRef& call) {
  auto bundle = foundation::Bundle::main();
  auto preferred = bundle ? bundle->preferredLocalizations() : std::vector<std::string>{};
  // The "value" key is there even when no localization is found, and then holds null.
  call->resolve(ScriptObject{{"value", preferred.empty() ? ScriptObject(nullptr) : ScriptObject(preferred.front())}});
}

void AppPlugin::getLaunchUrl(const PluginCallRef& call) {
  auto services = bridgeServices();
  // No services and no launch URL end alike: a resolve without data, not a rejection.
  if (auto url = services ? services->launchUrl() : std::nullopt) {
    call->resolve(ScriptObject{{"url", url->absoluteString()}});
  } else {
    call->resolve();
  }
}

void AppPlugin::getState(const PluginCallRef& call) {
  // UIKit's application state belongs to the main thread. The lambda's own copy of `call` keeps it
  // alive until the block runs; otherwise it could be dropped unanswered, which is a contract
  // breach.
  dispatch::mainQueue().async([call] {
    bool active = uikit::Application::shared().applicationState() == uikit::ApplicationState::active;
    call->resolve(ScriptObject{{"isActive", active}});
  });
}

void AppPlugin::minimizeApp(const PluginCallRef& call) { call->unimplemented(); }

void AppPlugin::toggleBackButtonHandler(const PluginCallRef& call) { call->unimplemented(); }
