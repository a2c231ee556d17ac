/*
 * Starts a download from a plugin call and reports its progress as events. The URL and the
 * configured capabilities are checked first, so a call refused here never reaches the
 * implementation.
 */
#include "plugins/filesystem/download_file_method.h"

void emitTransferProgress(PluginBase& plugin, const std::string& url, int64_t bytes, int64_t total) {
  ScriptObject data = ScriptObject::object();
  data["url"] = url;
  data["bytes"] = bytes;
  data["contentLength"] = total;
  plugin.emitEvent("progress", data, false);
}

void runDownloadFile(PluginBase& plugin, LegacyFilesystemImplementation& implementation, const PluginCallRef& call) {
  auto url = call->getString("url");
  if (!url) {
    call->reject("Must provide a URL");
    return;
  }
  // Progress arrives on a session queue after the method returned; the
  // plugin may be gone by then.
  std::weak_ptr<PluginBase> weakPlugin = plugin.weak_from_this();
  // The lambda owns a copy of the URL text, since the local one ends with this method; once the
  // plugin is gone, lock() gives null and the progress is dropped.
  ProgressEmitter emitter = [weakPlugin, url = *url](int64_t bytes, int64_t total) {
    if (auto strongPlugin = weakPlugin.lock()) emitTransferProgress(*strongPlugin, url, bytes, total);
  };
  std::optional<HostConfiguration> config;
  if (auto bridge = plugin.bridge()) config = bridge->config();
  if (config && !config->capabilities.allowsTransferTo(*url))
    return call->reject("Downloading from " + *url + " is not allowed by the app's capabilities", kNotAllowedCode);
  auto outcome = implementation.downloadFile(call, std::move(emitter), config);
  // Only an error returned at once is rejected here.
  if (!outcome) call->reject(outcome.error().description());
}
