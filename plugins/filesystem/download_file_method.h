// The Filesystem plugin's "downloadFile" method body: reads "url", makes the
// "progress" emitter, takes the bridge's configuration and hands the call to
// the plugin's LegacyFilesystemImplementation.
#pragma once

#include "plugin/plugin_base.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

// The "progress" event of a transfer of `url` (downloads and uploads alike).
void emitTransferProgress(PluginBase& plugin, const std::string& url, int64_t bytes, int64_t total);

void runDownloadFile(PluginBase& plugin, LegacyFilesystemImplementation& implementation, const PluginCallRef& call);
