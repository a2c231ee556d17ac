// The keys of the app's config file and Info.plist that the runtime reads,
// with their types: a key we do not know or of the wrong type is named in a
// warning at start, so a misspelt setting is not silently ignored.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "plugin/script_object.h"

// One line per unknown key or key of the wrong type, each naming `source`
// and the key's path ("plugins.Keyboard.resize").
std::vector<std::string> configKeyWarnings(const ScriptObject& config, const std::string& source);
std::vector<std::string> infoPlistKeyWarnings(const nlohmann::json& info, const std::string& source);

// Checks the config file's parsed text (read from `configPath`) and the
// bundle's Info.plist and prints each warning to stderr. Call once at start,
// after the plugin libraries have registered (their script names are known
// plugin names).
void warnAboutConfigKeys(const ScriptObject& config, const std::string& configPath, const foundation::Bundle& bundle);
