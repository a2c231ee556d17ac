// The app's configuration, shipped beside the executable as config.json and
// replaceable with --config: the host configuration and per-plugin settings
// keyed by script name ("StatusBar", "Keyboard"), the app's identity and the
// origins its view may navigate to.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_configuration.h"
#include "plugin/plugin_settings.h"
#include "plugin/script_object.h"

struct AppConfiguration {
  HostConfiguration host;
  // "plugins": each plugin's settings by script name, shared (never copied)
  // with the PluginSettings that settingsFor hands out.
  std::shared_ptr<const ScriptObject> plugins = std::make_shared<const ScriptObject>(ScriptObject::object());
  // Plugin classes to construct; empty means every registered one.
  std::vector<std::string> pluginClasses;
  // "app": { "name", "id", "version", "build" }: the app's identity, over
  // its Info.plist. Only the text values given.
  std::optional<std::string> appName, appId, appVersion, appBuild;
  // "allowedOrigins": origins ("https://example.org") the app's own view may
  // navigate to; every other origin opens in the system browser.
  std::vector<std::string> allowedOrigins;
  // "devUrl": a loopback dev server the view loads its pages from, in dev
  // runs only (--dev); the text as given, checked by the desktop host.
  std::optional<std::string> devUrl;
  // "device" ("phone", "pad", "window") and "orientation" ("portrait",
  // "landscape"): the simulated device, unless the flags name one.
  std::optional<std::string> device, orientation;
  // "persistentStorage": what the page stores in its web view (local
  // storage, IndexedDB, cookies, the HTTP cache, service workers) is kept
  // with the app between runs; false keeps nothing past a run.
  bool persistentStorage = true;
  // "inspector": developer extras and the engine's navigation and inspection
  // menu items in a development run (never in a packaged app's run).
  bool inspector = false;

  PluginSettings settingsFor(const std::string& pluginName) const;

  [[nodiscard]] static std::expected<AppConfiguration, std::string> fromJson(const ScriptObject& json);
  [[nodiscard]] static std::expected<AppConfiguration, std::string> load(const std::string& path);
};

// The config file at `path`, read and parsed once at start; the host's
// configuration, its plugin libraries and its key warnings all read this.
[[nodiscard]] std::expected<ScriptObject, std::string> readConfigFile(const std::string& path);
// The configuration from a file's parsed text; errors name the file.
[[nodiscard]] std::expected<AppConfiguration, std::string> configurationFrom(const ScriptObject& json,
                                                                             const std::string& path);
