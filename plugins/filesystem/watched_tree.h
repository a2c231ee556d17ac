// One watch's file monitors over its folder (or its file), the walk of the
// tree that sets them up, and the reading of their events as the page's
// changes. The registry makes it; from set-up to end it is touched only on
// the watch queue, where GLib delivers the monitors' events.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/queue_checker.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/file_watch.h"
#include "plugins/filesystem/held_folder.h"
#include "plugins/filesystem/watch_poster.h"
#include "plugins/filesystem/watch_target.h"

typedef struct _GFile GFile;
typedef struct _GFileMonitor GFileMonitor;

// The process's queue for file monitors: its thread runs a GLib context of
// its own, on which the monitors made in its tasks deliver. Made once and
// never torn down: monitors may be live until the process ends.
dispatch::DispatchQueue& watchQueue();

class WatchedTree {
 public:
  struct Monitor {
    WatchedTree* watch;
    GFileMonitor* monitor;
    std::shared_ptr<HeldFolder> folder;
    std::string below;  // this folder's path below the watched root
    std::string text;   // this folder's location, as answers are worded from it
  };

  // Set before the set-up, never changed after.
  PluginCallRef call;
  std::string root;  // no trailing slash
  std::string name;  // a file watch: the file's name in its folder
  bool recursive = false;
  bool folder = false;
  FileWatchLimits limits;
  std::shared_ptr<Outbox> outbox;
  dispatch::Mutex lifecycle;  // held while starting, and by a stop

  // The watch queue, which runs everything below.
  dispatch::QueueChecker onLoop{&watchQueue()};
  bool stopped GUARDED_BY(onLoop) = false;

  // Makes the monitors for `target`; false (the watch ended) when one
  // folder or more could not be watched, or none could.
  bool setUp(WatchTarget& target) REQUIRES(onLoop);
  // After a set-up that failed for folders it could not watch: the refusal,
  // naming the first of them and why.
  std::optional<std::string> refusal() const REQUIRES(onLoop);
  // No more changes; the monitors are let go.
  void end() REQUIRES(onLoop);

 private:
  friend struct MonitorSignals;

  void answer(const char* kind, const std::string& path, const std::string* newPath = nullptr) REQUIRES(onLoop);
  void gap(const std::string& below, const std::string& why) REQUIRES(onLoop);
  std::string relative(const Monitor& m, GFile* file) const REQUIRES(onLoop);
  std::string textOf(const std::string& below) const;
  Monitor* add(OwnedFd fd, const std::string& below) REQUIRES(onLoop);
  void addTree(OwnedFd fd, const std::string& below) REQUIRES(onLoop);
  void announceContents(int fd, const std::string& below) REQUIRES(onLoop);
  OwnedFd watchFolderIn(const Monitor& m, const std::optional<std::string>& name, const std::string& below)
      REQUIRES(onLoop);
  void watchOwnDeletion(OwnedFd holder, const std::string& ownName) REQUIRES(onLoop);
  void removeTree(const std::string& below) REQUIRES(onLoop);
  void changed(Monitor& m, GFile* file, GFile* other, int event) REQUIRES(onLoop);
  void ownChanged(int event) REQUIRES(onLoop);

  // Until "ready": the first folder that could not be watched, why, and how
  // many; after it, each such folder is told as "unwatched".
  bool ready GUARDED_BY(onLoop) = false;
  std::optional<std::pair<std::string, std::string>> firstGap GUARDED_BY(onLoop);
  size_t gaps GUARDED_BY(onLoop) = 0;
  // By folder path below the root.
  std::map<std::string, std::unique_ptr<Monitor>> monitors GUARDED_BY(onLoop);
  // A folder watch: the folder's entry in its holder.
  std::unique_ptr<Monitor> own GUARDED_BY(onLoop);
  // Entries of the watched folders, so a body renamed into place reads as
  // the creation or the change it is.
  std::set<std::string> known GUARDED_BY(onLoop);
};
