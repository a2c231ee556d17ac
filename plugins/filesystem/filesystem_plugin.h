// "Filesystem": files and folders in the app sandbox for page script. Each
// file method reads its options, resolves its location(s) through the
// filesystem library and hands a FilesystemOperation to a per-call
// FilesystemOperationExecutor. Owns its library manager (made at load) and
// its download helper.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_base.h"
#include "plugins/filesystem/file_watch.h"
#include "plugins/filesystem/filesystem_error.h"
#include "plugins/filesystem/filesystem_location_resolver.h"
#include "plugins/filesystem/filesystem_operation.h"
#include "plugins/filesystem/legacy_filesystem_implementation.h"

class FilesystemPlugin : public PluginBase {
 public:
  // One row of the method table. `fileMethod` is set for the twelve file
  // methods only; it is how their error values name them.
  struct Method {
    const char* name;
    const char* returnType;
    void (FilesystemPlugin::*handler)(const PluginCallRef&);
    std::optional<YRLFileMethod> fileMethod = std::nullopt;
  };
  // The one table: declaration, dispatch and the file methods' names.
  static std::span<const Method> methods();

  std::string identifier = "FilesystemPlugin";
  std::string jsName = "Filesystem";
  std::vector<PluginMethodEntry> pluginMethods;
  LegacyFilesystemImplementation legacyImplementation;
  std::optional<YRLFILEManager> fileService;

  FilesystemPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  FilesystemPlugin();
  ~FilesystemPlugin() override;

  std::string getIdentifier() const override { return identifier; }
  std::string getJsName() const override { return jsName; }
  std::vector<PluginMethodEntry> getPluginMethods() const override { return pluginMethods; }
  // Makes a new manager over the process-wide file manager (again on each call).
  void load() override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void readFile(const PluginCallRef& call);
  void readFileInChunks(const PluginCallRef& call);
  void writeFile(const PluginCallRef& call);
  void appendFile(const PluginCallRef& call);
  void deleteFile(const PluginCallRef& call);
  void mkdir(const PluginCallRef& call);
  void rmdir(const PluginCallRef& call);
  void readdir(const PluginCallRef& call);
  void getUri(const PluginCallRef& call);
  void stat(const PluginCallRef& call);
  void rename(const PluginCallRef& call);
  void copy(const PluginCallRef& call);
  void checkPermissions(const PluginCallRef& call);
  void requestPermissions(const PluginCallRef& call);
  void downloadFile(const PluginCallRef& call);
  // Beyond the file API: page URLs of container files, upload, digests,
  // free space and watches.
  void getPageUrl(const PluginCallRef& call);
  void uploadFile(const PluginCallRef& call);
  void hashFile(const PluginCallRef& call);
  void getFreeSpace(const PluginCallRef& call);
  void watch(const PluginCallRef& call);
  void stopWatch(const PluginCallRef& call);
  // Ends a running download by its "id".
  void cancelDownload(const PluginCallRef& call);

 private:
  // The manager, loading it first when absent.
  [[nodiscard]] std::expected<YRLFILEManager, FilesystemError> service();
  // Locations under the manager, as the app's capabilities allow them.
  FilesystemLocationResolver locations(const YRLFILEManager& manager) const;
  // Service, then the single location, then the operation built from the URL.
  template <class Build>
  void runAt(const PluginCallRef& call, Build build);
  template <class Build>
  void runBetween(const PluginCallRef& call, Build build);
  void writeOrAppend(const PluginCallRef& call, bool append);
  // Live watches; they stop with the plugin.
  FileWatchRegistry watches_;
};
