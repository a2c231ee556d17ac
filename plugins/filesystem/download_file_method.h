// The Filesystem plugin's "downloadFile" method body: reads "url", makes the
// "progress" emitter, takes the bridge's configuration and hands the call to
// the plugin's LegacyFilesystemImplementation.
#pragma once

#include "plugin/plugin_base.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

void runDownloadFile(PluginBase& plugin, LegacyFilesystemImplementation& implementation, const PluginCallRef& call);
