// "watch" and "stopWatch": a kept-alive call that answers once the watch is
// in place ({"kind": "ready"}) and then once per change below the watched
// file or folder ({"kind": "created"|"modified"|"deleted"|"renamed",
// "path": relative to the watched root, "newPath" for a rename}); stopping
// it ends the call with an answer without data. Changes come from the
// kernel through GLib's file monitors, run on the process's watch queue (a
// platform queue with a GLib context of its own); every watch state is
// touched only there. Answers go out from one
// poster thread, only while the page takes them in: a page behind finds its
// changes merged per path, or one "overflow" past a bound, and a stop never
// waits behind them. A recursive watch that cannot cover every folder is
// refused, or (for a folder made later) tells it as "unwatched". Work in
// flight (unnamed bodies, hidden names) is never told. The registry belongs
// to the plugin: when the plugin goes (the page's bridge went), its watches
// stop. What is watched is opened beneath its root and handed to GLib as the
// path of that descriptor, so a link swapped in mid-call cannot lead the
// watch out.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/watch_event_queue.h"

class WatchedTree;

// The bounds of a watch, documented for the page in the declarations.
struct FileWatchLimits {
  // Folders one recursive watch covers; a tree with more is refused, and a
  // folder made beyond it is told as "unwatched".
  size_t maxFolders = 8192;
  // Changes kept, merged per path, while the page is behind; past them one
  // "overflow" stands for all.
  size_t maxWaiting = 1024;
  // The page is behind while this much already sent is unread by it.
  size_t pageBacklogBytes = 512;
};

class FileWatchRegistry {
 public:
  explicit FileWatchRegistry(FileWatchLimits limits = {}) : limits_(limits) {}
  ~FileWatchRegistry();
  FileWatchRegistry(const FileWatchRegistry&) = delete;
  FileWatchRegistry& operator=(const FileWatchRegistry&) = delete;

  // Starts watching the existing item at `path` for `call` under `key`. The
  // item is opened here (a failure answered here); its monitors are made on
  // the background queue, which answers "ready" or the refusal, so a large
  // tree never holds the calls behind this one. With `root` (a rooted search
  // path's folder) the item is opened beneath it, a link out of it refused as
  // an invalid `pathOption`; without, it is opened as it stands.
  void start(const PluginCallRef& call, const std::string& key, const std::string& path,
             const std::optional<std::string>& root, const std::string& pathOption, bool recursive);
  // Ends the watch `key` (its call gets its last answer); false when there is none.
  bool stop(const std::string& key);
  size_t count();
  // For tests: the changes waiting for the page in the watch `key`, once
  // they satisfy `match` (or `limit` passed).
  std::vector<WatchEvent> waitForWaiting(const std::string& key,
                                         const std::function<bool(const std::vector<WatchEvent>&)>& match,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Entries {
    dispatch::Mutex mutex;
    std::map<std::string, std::shared_ptr<WatchedTree>> watches GUARDED_BY(mutex);
  };
  FileWatchLimits limits_;
  // Shared with set-ups still running on the background queue, which may
  // end after the registry.
  std::shared_ptr<Entries> entries_ = std::make_shared<Entries>();
};

// The key a watch call is stopped by: its call id as text.
std::string watchKey(const ScriptObject& callbackId);
