// The download benchmarks' shared pieces: a plugin that runs "downloadFile"
// (and "cancelDownload") as the Filesystem plugin does, and a sink that waits
// for a call's answer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/plugin_base.h"
#include "plugins/filesystem/download_file_method.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

namespace bench_support {

class DownloadPlugin : public PluginBase {
 public:
  using PluginBase::PluginBase;
  LegacyFilesystemImplementation legacyImplementation;
  std::string getIdentifier() const override { return "FilesystemPlugin"; }
  std::string getJsName() const override { return "Filesystem"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return {{"downloadFile"}, {"cancelDownload"}}; }
  bool invoke(const std::string& method, const PluginCallRef& call) override {
    if (method == "cancelDownload")
      legacyImplementation.cancelDownload(call);
    else
      runDownloadFile(*this, legacyImplementation, call);
    return true;
  }
};

// The answer of one call: whether it succeeded, and its message.
class AnswerSink : public CallSink {
 public:
  void deliver(const PluginCall&, const CallAnswer& answer) override {
    std::lock_guard lock(mutex);
    success = answer.success;
    message = answer.message;
    done = true;
    wake.notify_all();
  }
  bool accepting() const override { return true; }
  bool wait() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return done; });
    return success;
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  bool success = false;
  std::string message;
};

}  // namespace bench_support
