/*
 * Builds an AppConfiguration from a JSON file and hands each plugin its own part of it. load
 * chains the steps: readConfigFile reads and parses, fromJson picks out the keys, and
 * configurationFrom puts the path in front of its errors. A failure in one step returns at once as
 * text. Most keys of the wrong type are ignored and keep their default; a top level that is not an
 * object, or refused capabilities, fail the whole configuration.
 */
#include "host/app_configuration.h"

#include "platform/foundation/file_contents.h"
#include "plugin/bridge_helpers.h"
#include "plugin/message_codec.h"

// Gives empty settings when plugins is null, the name is unknown or its entry is not an object, so
// {"plugins": {"Echo": 5}} reads as no settings for Echo. The pointer made at the end aims at one
// entry but shares ownership of the whole plugins object, so the settings may outlive this
// AppConfiguration.
PluginSettings AppConfiguration::settingsFor(const std::string& pluginName) const {
  if (!plugins) return PluginSettings();
  auto it = plugins->find(pluginName);
  if (it == plugins->end() || !it->is_object()) return PluginSettings();
  // Shares the plugin's part of the configuration: no copy per call.
  return PluginSettings(std::shared_ptr<const ScriptObject>(plugins, &*it));
}

std::expected<AppConfiguration, std::string> AppConfiguration::fromJson(const ScriptObject& json) {
  if (!json.is_object()) return std::unexpected("configuration is not a JSON object");
  AppConfiguration config;
  if (auto it = json.find("scrollingEnabled"); it != json.end() && it->is_boolean())
    config.host.scrollingEnabled = it->get<bool>();
  if (auto it = json.find("backgroundColor"); it != json.end() && it->is_string())
    config.host.backgroundColor = parseHexColor(it->get<std::string>());
  // Copied once here, so later settings do not depend on how long the caller keeps json.
  if (auto it = json.find("plugins"); it != json.end() && it->is_object())
    config.plugins = std::make_shared<const ScriptObject>(*it);
  // Entries that are not text are skipped: ["A", 5] gives A alone, while [5] leaves the list
  // empty, which stands for every registered class.
  if (auto it = json.find("pluginClasses"); it != json.end() && it->is_array()) {
    for (const auto& name : *it)
      if (name.is_string()) config.pluginClasses.push_back(name.get<std::string>());
  }
  if (auto it = json.find("app"); it != json.end() && it->is_object()) {
    // Empty text counts as not given and leaves the optional unset. The is_string test must come
    // before get_ref, which throws on another type.
    auto text = [&](const char* key, std::optional<std::string>& out) {
      if (auto v = it->find(key); v != it->end() && v->is_string() && !v->get_ref<const std::string&>().empty())
        out = v->get<std::string>();
    };
    text("name", config.appName);
    text("id", config.appId);
    text("version", config.appVersion);
    text("build", config.appBuild);
  }
  if (auto it = json.find("device"); it != json.end() && it->is_string()) config.device = it->get<std::string>();
  if (auto it = json.find("orientation"); it != json.end() && it->is_string())
    config.orientation = it->get<std::string>();
  if (auto it = json.find("allowedOrigins"); it != json.end() && it->is_array()) {
    for (const auto& origin : *it)
      if (origin.is_string()) config.allowedOrigins.push_back(origin.get<std::string>());
  }
  if (auto it = json.find("devUrl"); it != json.end() && it->is_string()) config.devUrl = it->get<std::string>();
  // Unlike the other keys, a value of any type, even null, goes on to be parsed, and its error
  // ends the load.
  if (auto it = json.find("capabilities"); it != json.end()) {
    auto capabilities = Capabilities::fromJson(*it);
    if (!capabilities) return std::unexpected(capabilities.error());
    config.host.capabilities = std::move(*capabilities);
  }
  if (auto it = json.find("persistentStorage"); it != json.end() && it->is_boolean())
    config.persistentStorage = it->get<bool>();
  if (auto it = json.find("inspector"); it != json.end() && it->is_boolean()) config.inspector = it->get<bool>();
  return config;
}

std::expected<ScriptObject, std::string> readConfigFile(const std::string& path) {
  auto text = foundation::readFileBytes(path);
  if (!text) return std::unexpected("cannot read configuration " + path);
  auto json = parseMessage(*text);
  if (!json) return std::unexpected("configuration " + path + " is not valid JSON");
  return std::move(*json);
}

std::expected<AppConfiguration, std::string> configurationFrom(const ScriptObject& json, const std::string& path) {
  auto config = AppConfiguration::fromJson(json);
  if (!config) return std::unexpected("configuration " + path + ": " + config.error());
  return config;
}

std::expected<AppConfiguration, std::string> AppConfiguration::load(const std::string& path) {
  // The error already names the file, so it passes on unchanged.
  auto json = readConfigFile(path);
  if (!json) return std::unexpected(json.error());
  return configurationFrom(*json, path);
}
