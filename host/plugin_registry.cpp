/*
 * Keeps the one list of plugin classes and adds to it from the app binary and from shared
 * libraries. Both routes are meant to end in registerPluginClass, which refuses a duplicate name.
 * For a library, the loader opens the file, finds its entry point, compares the API version and
 * only then lets it register. Nothing here takes a lock, so registration has to be finished before
 * other threads read the list.
 */
#include "host/plugin_registry.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugin/message_codec.h"
#include "plugins/app/app_plugin.h"
#include "plugins/browser/trv_browser_plugin.h"
#include "plugins/filesystem/filesystem_plugin.h"
#include "plugins/haptics/haptics_plugin.h"
#include "plugins/keyboard/keyboard_plugin.h"
#include "plugins/share/share_plugin.h"
#include "plugins/statusbar/status_bar_plugin.h"
#include "travine_version.h"

namespace {
template <class P>
PluginClass entry(const char* className, const char* jsName) {
  return travine::pluginClassOf<P>(className, jsName);
}

// A local static, so the list is built on first use. Registrations that run during static
// initialisation in other source files therefore find it ready, with the built-in classes at the
// front.
std::vector<PluginClass>& registry() {
  static std::vector<PluginClass> classes = {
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
}  // namespace

// This is the live list, not a copy. A later registration may move its elements, so pointers and
// iterators into it must not be kept across one.
const std::vector<PluginClass>& pluginClasses() { return registry(); }

std::expected<void, std::string> registerPluginClass(PluginClass cls) {
  if (cls.className.empty() || cls.jsName.empty() || !cls.create)
    return std::unexpected("a plugin class needs a class name, a script name and a constructor");
  // Both names must be new. A class "MyShare" with the script name "Share" is refused, and the
  // message names SharePlugin as the holder.
  for (const auto& existing : registry()) {
    if (existing.className == cls.className)
      return std::unexpected("plugin class " + cls.className + " is already registered");
    if (existing.jsName == cls.jsName)
      return std::unexpected("plugin name " + cls.jsName + " is already taken by " + existing.className);
  }
  registry().push_back(std::move(cls));
  return {};
}

namespace travine {
bool addPluginClass(PluginClass cls) {
  // Copied first, because `cls` is moved away before the message needs the name.
  std::string name = cls.className;
  auto added = registerPluginClass(std::move(cls));
  // Static initialisation has nobody to answer to: say it and go on.
  if (!added) std::fprintf(stderr, "hybrid-app: %s; %s is not added\n", added.error().c_str(), name.c_str());
  return added.has_value();
}
}  // namespace travine

std::expected<void, std::string> loadPluginLibrary(const std::string& path) {
  // Undefined symbols resolve now, against the runtime, so a library that
  // does not fit fails here rather than at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected("cannot load plugin library " + path + ": " + (why ? why : "unknown error"));
  }
  auto entryPoint = reinterpret_cast<TravinePluginLibraryEntry>(::dlsym(handle, TRAVINE_PLUGIN_LIBRARY_SYMBOL));
  // A missing symbol and an entry point that returns null end in the same error.
  const TravinePluginLibrary* library = entryPoint ? entryPoint() : nullptr;
  if (!library) {
    ::dlclose(handle);
    return std::unexpected("plugin library " + path +
                           " has no " TRAVINE_PLUGIN_LIBRARY_SYMBOL
                           " entry point: build it with travine_add_plugin_library()");
  }
  if (library->apiVersion != TRAVINE_PLUGIN_API_VERSION) {
    // Turned into text before dlclose, since `library` points into memory that may be gone
    // afterwards.
    std::string built = std::to_string(library->apiVersion);
    // Only the first field is trusted before the version matches.
    ::dlclose(handle);
    return std::unexpected("plugin library " + path + " was built for plugin API version " + built +
                           "; this runtime (" + kTravineVersion + ") has plugin API version " +
                           std::to_string(TRAVINE_PLUGIN_API_VERSION) + ": rebuild it against this runtime");
  }
  // registerPlugins returns nothing, so growth of the list is the only sign that it worked. Adding
  // no plugin earns a warning but still counts as success.
  size_t before = registry().size();
  if (library->registerPlugins) library->registerPlugins();
  if (registry().size() == before)
    std::fprintf(stderr, "hybrid-app: plugin library %s added no plugin\n", path.c_str());
  // The library stays loaded: its classes live for the whole process.
  return {};
}

std::expected<void, std::string> loadPluginLibraries(const std::string& configPath) {
  std::ifstream in(configPath);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseMessage(text.str());
  if (!json) return {};
  return loadPluginLibraries(*json, configPath);
}

std::expected<void, std::string> loadPluginLibraries(const ScriptObject& config, const std::string& configPath) {
  if (!config.is_object()) return {};
  auto list = config.find("pluginLibraries");
  if (list == config.end() || !list->is_array()) return {};
  // Made absolute first, so a bare "config.json" still has a folder. With /app/conf/config.json,
  // the entry "../plugins/a.so" becomes /app/plugins/a.so. The full path also keeps dlopen from
  // searching the system library folders, as it does for a name without a slash.
  auto base = std::filesystem::absolute(configPath).parent_path();
  for (const auto& item : *list) {
    if (!item.is_string()) continue;  // the key check has warned about it
    std::filesystem::path path = item.get<std::string>();
    if (path.is_relative()) path = base / path;
    // Stops at the first failure; libraries loaded before it stay loaded and registered.
    if (auto loaded = loadPluginLibrary(path.lexically_normal().string()); !loaded) return loaded;
  }
  return {};
}
