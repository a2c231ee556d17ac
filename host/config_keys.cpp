/*
 * Compares configuration and Info.plist objects with tables of known keys and returns a line of
 * text for each key that is unknown or has the wrong type. checkObject does the comparing for one
 * level, and configKeyWarnings calls it again for the nested objects that have tables of their
 * own. A plugin without a table only has its name looked up in the plugin registry. Nothing is
 * changed or rejected here: warnAboutConfigKeys just prints the lines.
 */
#include "host/config_keys.h"

#include <cstdio>

#include "host/plugin_registry.h"

namespace {
// The shapes a value can be checked for. A new entry needs a case in both kindName and fits.
enum class Kind { Boolean, Text, Object, TextList, List, Any };

struct Key {
  const char* name;
  Kind kind;
};

// Keep docs/configuration.md in step with these tables.
constexpr Key kTopLevel[] = {
    {"scrollingEnabled", Kind::Boolean}, {"backgroundColor", Kind::Text},
    {"plugins", Kind::Object},           {"pluginClasses", Kind::TextList},
    {"pluginLibraries", Kind::TextList}, {"app", Kind::Object},
    {"allowedOrigins", Kind::TextList},  {"devUrl", Kind::Text},
    {"device", Kind::Text},              {"orientation", Kind::Text},
    {"capabilities", Kind::Object},
    {"persistentStorage", Kind::Boolean},   {"inspector", Kind::Boolean},
};
constexpr Key kCapabilityKeys[] = {
    {"plugins", Kind::Object},
    {"rawPaths", Kind::Boolean},
    {"transferOrigins", Kind::TextList},
    {"contentSecurityPolicy", Kind::Text},
};
constexpr Key kAppKeys[] = {
    {"name", Kind::Text},
    {"id", Kind::Text},
    {"version", Kind::Text},
    {"build", Kind::Text},
};
// Holds its keys in a vector because the number differs from plugin to plugin, so this table
// cannot be constexpr like the others.
struct PluginKeys {
  const char* plugin;
  std::vector<Key> keys;
};
const std::vector<PluginKeys>& ourPluginKeys() {
  // Built on first use and kept for the life of the process, so pointers into it stay valid.
  static const std::vector<PluginKeys> table = {
      {"StatusBar", {{"overlaysWebView", Kind::Boolean}, {"backgroundColor", Kind::Text}, {"style", Kind::Text}}},
      {"Keyboard", {{"style", Kind::Text}, {"resize", Kind::Text}, {"autoBackdropColor", Kind::Text}}},
  };
  return table;
}
constexpr Key kInfoPlist[] = {
    {"CFBundleDisplayName", Kind::Text},
    {"CFBundleIdentifier", Kind::Text},
    {"CFBundleVersion", Kind::Text},
    {"CFBundleShortVersionString", Kind::Text},
    {"CFBundleDevelopmentRegion", Kind::Text},
    {"CFBundleLocalizations", Kind::TextList},
    {"UIApplicationSceneManifest", Kind::Object},
    // The links and files the app opens (hybrid-app URL|FILE, and the packager).
    {"CFBundleURLTypes", Kind::List},
    {"CFBundleDocumentTypes", Kind::List},
};

// Each phrase carries its own article, so that it fits behind "should be" in the warning.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return "a boolean";
    case Kind::Text:
      return "text";
    case Kind::Object:
      return "an object";
    case Kind::TextList:
      return "a list of texts";
    case Kind::List:
      return "a list";
    case Kind::Any:
      return "any value";
  }
  return "?";
}

// Null fits none of the specific kinds, so a key set to null is reported as having the wrong type.
bool fits(const nlohmann::json& value, Kind kind) {
  switch (kind) {
    case Kind::Boolean:
      return value.is_boolean();
    case Kind::Text:
      return value.is_string();
    case Kind::Object:
      return value.is_object();
    case Kind::TextList:
      // An empty list fits. One item that is not a text makes the whole list unfit: ["a.so",5]
      // gives one warning for the key, not one for the item.
      if (!value.is_array()) return false;
      for (const auto& item : value)
        if (!item.is_string()) return false;
      return true;
    case Kind::List:
      return value.is_array();
    case Kind::Any:
      return true;
  }
  return false;
}

// Works on both JSON types and on arrays as well as vectors of keys. It looks at one level only,
// and a known key that is absent gives no warning. The prefix, such as "plugins.Keyboard.", is put
// before the key to show its full path.
template <class Json, class Keys>
void checkObject(const Json& object, const Keys& keys, const std::string& source, const std::string& prefix,
                 std::vector<std::string>& out) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Key* known = nullptr;
    for (const auto& k : keys)
      if (it.key() == k.name) known = &k;
    std::string path = prefix + it.key();
    if (!known) {
      // An unknown key gets this line alone, since there is no kind to check its value against.
      out.push_back(source + ": unknown key \"" + path + "\" is ignored");
    } else if (!fits(*it, known->kind)) {
      out.push_back(source + ": key \"" + path + "\" should be " + kindName(known->kind) + "; it is ignored");
    }
  }
}

// Compares exactly, including upper and lower case, with the names the plugins have in script.
bool isRegisteredPlugin(const std::string& jsName) {
  for (const auto& cls : pluginClasses())
    if (cls.jsName == jsName) return true;
  return false;
}
}  // namespace

std::vector<std::string> configKeyWarnings(const ScriptObject& config, const std::string& source) {
  std::vector<std::string> out;
  if (!config.is_object()) return out;
  checkObject(config, kTopLevel, source, "", out);
  // If "app" is not an object, the pass over the top level has already reported it, so it is
  // skipped here without a second line. The same goes for "capabilities" and "plugins".
  if (auto app = config.find("app"); app != config.end() && app->is_object())
    checkObject(*app, kAppKeys, source, "app.", out);
  if (auto caps = config.find("capabilities"); caps != config.end() && caps->is_object())
    checkObject(*caps, kCapabilityKeys, source, "capabilities.", out);
  auto plugins = config.find("plugins");
  if (plugins == config.end() || !plugins->is_object()) return out;
  for (auto it = plugins->begin(); it != plugins->end(); ++it) {
    std::string path = "plugins." + it.key();
    if (!it->is_object()) {
      out.push_back(source + ": key \"" + path + "\" should be an object; it is ignored");
      continue;
    }
    const PluginKeys* ours = nullptr;
    for (const auto& p : ourPluginKeys())
      if (it.key() == p.plugin) ours = &p;
    // A plugin with a table is recognised by that alone, whether or not it is registered. Only the
    // others need the registry: "Statusbar" matches neither way and is reported.
    if (ours) {
      checkObject(*it, ours->keys, source, path + ".", out);
    } else if (!isRegisteredPlugin(it.key())) {
      out.push_back(source + ": key \"" + path + "\" names no plugin of this app; it is ignored");
    }
    // Settings of the app's own plugins are theirs to check.
  }
  return out;
}

std::vector<std::string> infoPlistKeyWarnings(const nlohmann::json& info, const std::string& source) {
  std::vector<std::string> out;
  // Nested values such as the entries of CFBundleURLTypes are not looked into, only their outer
  // type.
  if (info.is_object()) checkObject(info, kInfoPlist, source, "", out);
  return out;
}

void warnAboutConfigKeys(const ScriptObject& config, const std::string& configPath, const foundation::Bundle& bundle) {
  auto warnings = configKeyWarnings(config, configPath);
  // A bundle may have no Info.plist dictionary, and then only the configuration is checked.
  if (const auto& info = bundle.infoDictionary()) {
    auto more = infoPlistKeyWarnings(*info, bundle.bundlePath() + "/Info.plist");
    warnings.insert(warnings.end(), more.begin(), more.end());
  }
  // The line is passed as an argument and not as the format, because a key from the file may
  // contain a percent sign.
  for (const auto& line : warnings) std::fprintf(stderr, "hybrid-app: warning: %s\n", line.c_str());
}
