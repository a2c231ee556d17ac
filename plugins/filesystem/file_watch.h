// "watch" and "stopWatch": a kept-alive call that answers once the watch is
// in place ({"kind": "ready"}) and then once per change below the watched
// file or folder ({"kind": "created"|"modified"|"deleted"|"renamed",
// "path": relative to the watched root, "newPath" for a rename}); stopping
// it ends the call with an answer without data. Changes come from the
// kernel through GLib's file monitors, run on one GLib loop thread of the
// process; every watch state is touched only there. The registry belongs to
// the plugin: when the plugin goes (the page's bridge went), its watches stop.
// What is watched is opened beneath its root and handed to GLib as the path
// of that descriptor, so a link swapped in mid-call cannot lead the watch out.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plugin/plugin_call.h"

struct FileWatch;

class FileWatchRegistry {
 public:
  FileWatchRegistry() = default;
  ~FileWatchRegistry();
  FileWatchRegistry(const FileWatchRegistry&) = delete;
  FileWatchRegistry& operator=(const FileWatchRegistry&) = delete;

  // Starts watching the existing item at `path` for `call` (answered here
  // on failure, on the loop thread afterwards) under `key`. With `root` (a
  // rooted search path's folder) the item is opened beneath it, a link out
  // of it refused as an invalid `pathOption`; without, it is opened as it stands.
  void start(const PluginCallRef& call, const std::string& key, const std::string& path,
             const std::optional<std::string>& root, const std::string& pathOption, bool recursive);
  // Ends the watch `key` (its call gets its last answer); false when there is none.
  bool stop(const std::string& key);
  size_t count();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FileWatch>> watches_;
};

// The key a watch call is stopped by: its call id as text.
std::string watchKey(const ScriptObject& callbackId);
