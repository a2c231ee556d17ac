// The C entry point of a plugin library, added to it by
// travine_add_plugin_library(): the version first, the classes on request.
#include <cstdio>

#include "host/plugin_registry.h"
#include "travine_version.h"

namespace {
void registerModulePlugins() {
  for (auto& cls : travine::modulePluginClasses()) {
    std::string name = cls.className;
    if (auto added = registerPluginClass(std::move(cls)); !added)
      std::fprintf(stderr, "hybrid-app: %s; %s is not added\n", added.error().c_str(), name.c_str());
  }
}
}  // namespace

extern "C" [[gnu::visibility("default")]] const TravinePluginLibrary* travine_plugin_library(void) {
  static const TravinePluginLibrary library{TRAVINE_PLUGIN_API_VERSION, kTravineVersion, &registerModulePlugins};
  return &library;
}
