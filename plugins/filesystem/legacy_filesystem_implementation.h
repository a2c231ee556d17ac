// The Filesystem plugin's download helper, under the name the plugin's
// contract gives it: "downloadFile" and "cancelDownload" enter here and run
// the download path (download_file_operation.h) with this plugin's registry
// of running downloads and its gate. Owned by the plugin; between calls it
// keeps only that registry (a failed attempt kept for "resume" waits on
// disk, out of every root).
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "platform/foundation/error.h"
#include "plugin/host_configuration.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/download_file_operation.h"
#include "plugins/filesystem/download_gate.h"
#include "plugins/filesystem/download_registry.h"

class LegacyFilesystemImplementation {
 public:
  // Answers the call (now or when the transfer ends) or fails; the caller
  // turns a failure into a rejection.
  [[nodiscard]] std::expected<void, foundation::Error> downloadFile(const PluginCallRef& call, ProgressEmitter emitter,
                                                                    const std::optional<HostConfiguration>& config);
  // Everything before the transfer starts. Absent (and no error) when the
  // call has been answered already.
  [[nodiscard]] std::expected<std::optional<PreparedDownload>, foundation::Error> prepareDownload(
      const PluginCallRef& call, const std::optional<HostConfiguration>& config);
  // "cancelDownload": ends the running download with the call's "id".
  void cancelDownload(const PluginCallRef& call);

  // The waiting and running downloads that carry an "id".
  std::shared_ptr<DownloadRegistry> downloads = std::make_shared<DownloadRegistry>();
  // How many run at once; the process-wide one unless a test gives its own.
  std::shared_ptr<DownloadGate> gate = DownloadGate::shared();
};
