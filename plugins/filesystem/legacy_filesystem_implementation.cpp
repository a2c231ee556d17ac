/*
 * Forwards each call to the download path's free functions. Starting and cancelling must use the
 * same registry, or a cancel would not find its download; preparing needs neither the registry nor
 * the gate.
 */
#include "plugins/filesystem/legacy_filesystem_implementation.h"

#include <utility>

std::expected<void, foundation::Error> LegacyFilesystemImplementation::downloadFile(
    const PluginCallRef& call, ProgressEmitter emitter, const std::optional<HostConfiguration>& config) {
  return queueFileDownload(call, std::move(emitter), config, downloads, gate);
}

std::expected<std::optional<PreparedDownload>, foundation::Error> LegacyFilesystemImplementation::prepareDownload(
    const PluginCallRef& call, const std::optional<HostConfiguration>& config) {
  return prepareFileDownload(call, config);
}

void LegacyFilesystemImplementation::cancelDownload(const PluginCallRef& call) { cancelFileDownload(call, *downloads); }
