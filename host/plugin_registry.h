// The plugin classes the bridge can construct, by class name, each through
// its designated constructor (bridge, plugin id, plugin name): ours, those an
// app builds into its own binary (TRAVINE_PLUGIN), and those loaded at start
// from the shared libraries its configuration names.
#pragma once

#include <expected>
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

// Every plugin class of the app, in registration order: ours first, then the
// app's own in the order they registered.
const std::vector<PluginClass>& pluginClasses();

// Adds a class before the bridge starts (static initialisation or start-up;
// not thread-safe). Refused, with the reason, when its class name or script
// name is taken: a plugin never silently replaces another.
[[nodiscard]] std::expected<void, std::string> registerPluginClass(PluginClass cls);

// Loads each shared library named in the configuration file's
// "pluginLibraries" (paths relative to the file's folder) and registers its
// plugins. Fails on the first library that cannot be loaded or was built for
// another plugin API version; a missing or unreadable file loads nothing.
[[nodiscard]] std::expected<void, std::string> loadPluginLibraries(const std::string& configPath);
// The same from the file's parsed text, read once at start.
[[nodiscard]] std::expected<void, std::string> loadPluginLibraries(const ScriptObject& config,
                                                                   const std::string& configPath);
// One library, by path.
[[nodiscard]] std::expected<void, std::string> loadPluginLibrary(const std::string& path);

// The C entry point of a plugin library. Its first field never moves, so any
// runtime can read the version of any library before trusting the rest.
#define TRAVINE_PLUGIN_API_VERSION 1
extern "C" {
struct TravinePluginLibrary {
  unsigned apiVersion;         // TRAVINE_PLUGIN_API_VERSION the library was built with
  const char* runtimeVersion;  // the runtime release whose headers it used
  void (*registerPlugins)(void);
};
// Each plugin library exports this one symbol.
typedef const TravinePluginLibrary* (*TravinePluginLibraryEntry)(void);
}
#define TRAVINE_PLUGIN_LIBRARY_SYMBOL "travine_plugin_library"

namespace travine {
template <class P>
PluginClass pluginClassOf(const char* className, const char* jsName) {
  return PluginClass{className, jsName, [](std::weak_ptr<BridgeHandle> bridge, std::string id, std::string name) {
                       return std::static_pointer_cast<PluginBase>(
                           std::make_shared<P>(std::move(bridge), std::move(id), std::move(name)));
                     }};
}

#ifdef TRAVINE_PLUGIN_MODULE
// Inside a plugin library the classes wait in a list of the library's own
// until the runtime has checked the API version and asks for them.
[[gnu::visibility("hidden")]] inline std::vector<PluginClass>& modulePluginClasses() {
  static std::vector<PluginClass> classes;
  return classes;
}
[[gnu::visibility("hidden")]] inline bool addPluginClass(PluginClass cls) {
  modulePluginClasses().push_back(std::move(cls));
  return true;
}
#else
bool addPluginClass(PluginClass cls);
#endif
}  // namespace travine

// Registers `Class` (derived from PluginBase, with the designated constructor)
// under its class name and script name. Put it in one .cpp of the plugin; the
// same source builds into an app's binary or into a plugin library.
#define TRAVINE_PLUGIN(Class, className, jsName)                       \
  [[maybe_unused]] static const bool travinePluginRegistered_##Class = \
      ::travine::addPluginClass(::travine::pluginClassOf<Class>(className, jsName))
