// A plugin library that claims a plugin API version this runtime does not
// have: loading it must fail with a message, never run its code.
#include "host/plugin_registry.h"

extern "C" [[gnu::visibility("default")]] const TravinePluginLibrary* travine_plugin_library(void) {
  static const TravinePluginLibrary library{TRAVINE_PLUGIN_API_VERSION + 1, "99.0.0", nullptr};
  return &library;
}
