// The live "downloadFile" and "cancelDownload" path of the Filesystem
// plugin: reads a call's options into a request and a checked destination,
// queues it behind the download gate, opens its folders beneath the root when
// its turn comes and hands it to the URL session, whose completion handler
// answers the call. Keeps nothing of its own; the registry and the gate it
// runs with belong to the plugin's LegacyFilesystemImplementation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url_session.h"
#include "plugin/host_configuration.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/download_destination.h"
#include "plugins/filesystem/download_gate.h"
#include "plugins/filesystem/download_registry.h"

// (bytes written so far, total bytes expected or 0 when unknown)
using ProgressEmitter = std::function<void(int64_t, int64_t)>;

// A download whose request is built and whose destination has been checked.
struct PreparedDownload {
  foundation::URLRequest request;
  std::string urlText;  // after percent-encoding
  std::string directory;
  std::string path;
  bool progress = false;
  std::optional<std::string> id;  // the page's own name for it, to cancel it by
  bool resume = false;
  // The root and the checked destination under it; the folders are opened
  // only when its turn comes (openDownloadFolders), so a waiting download
  // holds no descriptor.
  std::string root;
  std::string destination;
  // Where a failed attempt's body and its validator wait for a resume, out
  // of every root; set with "resume".
  std::string partialPath;
  std::string partialStatePath;
};

// Everything before the transfer starts. Absent (and no error) when the
// call has been answered already.
[[nodiscard]] std::expected<std::optional<PreparedDownload>, foundation::Error> prepareFileDownload(
    const PluginCallRef& call, const std::optional<HostConfiguration>& config);
// Prepares the call and queues its transfer behind `gate`; one with an "id"
// is in `downloads` from now until it ends. Answers the call (now or when
// the transfer ends) or fails; the caller turns a failure into a rejection.
[[nodiscard]] std::expected<void, foundation::Error> queueFileDownload(
    const PluginCallRef& call, ProgressEmitter emitter, const std::optional<HostConfiguration>& config,
    const std::shared_ptr<DownloadRegistry>& downloads, const std::shared_ptr<DownloadGate>& gate);
// "cancelDownload": ends the running download in `downloads` with the call's "id".
void cancelFileDownload(const PluginCallRef& call, DownloadRegistry& downloads);

// Encodes a URL text once: text with no percent-escapes is encoded with the
// query-allowed set; text that already has escapes (or broken ones) is kept.
[[nodiscard]] std::expected<std::string, foundation::Error> encodeDownloadUrl(const std::string& text);

// "resume": the kept attempt at `destination` (in the container's
// HostState/Downloads/, out of every root) is asked to continue when it is for
// the same URL; otherwise, and without "resume", it is dropped.
void preparePartial(PreparedDownload& prepared, const std::string& destination, bool resume);
// When the download's turn comes: the folder its body arrives in (opened
// beneath the root) and its kept attempt. The error when that fails.
[[nodiscard]] std::optional<foundation::Error> openDownloadFolders(PreparedDownload& prepared);
void removePartial(const std::string& partialPath, const std::string& statePath);
// Records what a kept partial body is of; false when the record could not be
// put in place, and then the body must not be kept either.
[[nodiscard]] bool keepPartialState(const std::string& statePath, const std::string& url, const std::string& validator);

inline constexpr const char* kInvalidFilePathMessage = "Invalid file path";
inline constexpr const char* kDownloadErrorCode = "DOWNLOAD";
