// Ends one download: checks the outcome, hands the response's cookies to the
// bridge, and moves the downloaded file into place under its root, then
// answers the call. Made by LegacyFilesystemImplementation for each download;
// runs on the URL-loading system's queue while the temporary file exists.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/url_session.h"
#include "plugin/host_configuration.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/download_gate.h"
#include "plugins/filesystem/download_registry.h"

struct FileDownloadCompletionHandler {
  PluginCallRef call;
  std::string urlText;
  std::optional<HostConfiguration> config;
  std::string directory;
  std::string path;
  // For a download with a page-given "id": its entry, taken out before the
  // call is answered, and whether the page cancelled it.
  std::shared_ptr<DownloadRegistry> registry;
  std::string id;
  DownloadRegistry::CancelFlag cancelled;
  // With "resume": the kept body of a failed attempt and its validator.
  std::string partialPath;
  std::string partialStatePath;
  // Its place among the downloads running at once, let go of as it ends.
  std::shared_ptr<DownloadGate::Slot> slot;

  void operator()(const std::optional<foundation::URL>& location,
                  const std::shared_ptr<const foundation::URLResponse>& response,
                  const std::optional<foundation::Error>& error) const;
};
