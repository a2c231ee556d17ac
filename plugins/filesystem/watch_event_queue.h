// The changes of one watch not yet sent to the page. While the page keeps
// up they pass as they came; while it is behind (or many wait) they wait
// here one entry per path: a later change of a path merges into its waiting
// one (created then modified is created, created then deleted is nothing).
// Past a bound every waiting change gives way to one "overflow" telling the
// page to list again. Not thread-safe (its owner's lock guards it).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugin/script_object.h"

struct WatchEvent {
  std::string kind;                    // "created", "modified", "deleted", "renamed", "overflow", "unwatched"
  std::string path;                    // relative to the watched root
  std::optional<std::string> newPath;  // for "renamed"

  ScriptObject object() const;
  bool operator==(const WatchEvent&) const = default;
};

class WatchEventQueue {
 public:
  explicit WatchEventQueue(size_t maxEntries) : maxEntries_(maxEntries < 1 ? 1 : maxEntries) {}

  // With `merge` false, and nothing merged waiting, the change is kept as it
  // came (a few at most: beyond them it merges all the same).
  void push(WatchEvent event, bool merge = true);
  // The oldest waiting change, taken out.
  std::optional<WatchEvent> pop();
  bool empty() const { return fresh_.empty() && entries_.empty(); }
  size_t size() const { return fresh_.size() + entries_.size(); }
  static constexpr size_t kMaxUnmerged = 64;
  // Every waiting change, oldest first.
  std::vector<WatchEvent> snapshot() const;
  void clear();

 private:
  using Entries = std::list<WatchEvent>;
  void index(Entries::iterator it);
  void unindex(Entries::iterator it);
  Entries::iterator erase(Entries::iterator it);
  // A waiting rename touching `path` becomes the deletion and the creation
  // it amounts to, so it can merge like any other change.
  void splitRenamesTouching(const std::string& path, bool beneathToo);
  void mergeOrAppend(WatchEvent event);
  void overflow();
  static constexpr size_t kKeptNotices = 64;
  // Drops what waits for the items inside the folder `path`: its deletion
  // covers them.
  void dropBeneath(const std::string& path);

  size_t maxEntries_;
  // Changes as they came, older than every merged one.
  std::list<WatchEvent> fresh_;
  Entries entries_;
  // Each waiting entry under its path (a rename under both of its paths).
  std::multimap<std::string, Entries::iterator> byPath_;
};
