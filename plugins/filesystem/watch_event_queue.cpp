#include "plugins/filesystem/watch_event_queue.h"

#include <algorithm>
#include <vector>

namespace {

bool isBeneath(const std::string& path, const std::string& folder) {
  if (folder.empty()) return !path.empty();
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

ScriptObject WatchEvent::object() const {
  ScriptObject data{{"kind", kind}, {"path", path}};
  if (newPath) data["newPath"] = *newPath;
  return data;
}

void WatchEventQueue::index(Entries::iterator it) {
  byPath_.emplace(it->path, it);
  if (it->newPath) byPath_.emplace(*it->newPath, it);
}

void WatchEventQueue::unindex(Entries::iterator it) {
  auto drop = [&](const std::string& key) {
    auto [first, last] = byPath_.equal_range(key);
    for (auto i = first; i != last; ++i)
      if (i->second == it) {
        byPath_.erase(i);
        return;
      }
  };
  drop(it->path);
  if (it->newPath) drop(*it->newPath);
}

WatchEventQueue::Entries::iterator WatchEventQueue::erase(Entries::iterator it) {
  unindex(it);
  return entries_.erase(it);
}

void WatchEventQueue::clear() {
  fresh_.clear();
  entries_.clear();
  byPath_.clear();
}

// Each path has at most one waiting entry: a rename is kept whole only
// while nothing else waits for either of its paths, so splitting it in place
// gives two entries no other one shares.
void WatchEventQueue::splitRenamesTouching(const std::string& path, bool beneathToo) {
  std::vector<Entries::iterator> renames;
  for (const auto& [key, it] : byPath_)
    if (it->kind == "renamed" && (key == path || (beneathToo && isBeneath(key, path)))) renames.push_back(it);
  for (auto it : renames) {
    if (it->kind != "renamed") continue;  // split already under its other path
    unindex(it);
    WatchEvent created{"created", *it->newPath, std::nullopt};
    it->kind = "deleted";
    it->newPath.reset();
    index(it);
    index(entries_.insert(std::next(it), std::move(created)));
  }
}

void WatchEventQueue::dropBeneath(const std::string& path) {
  splitRenamesTouching(path, true);
  std::vector<Entries::iterator> inside;
  for (auto it = byPath_.upper_bound(path); it != byPath_.end(); ++it) {
    if (!path.empty() && !isBeneath(it->first, path)) {
      if (it->first.compare(0, path.size(), path) != 0) break;
      continue;  // a sibling sharing the prefix ("a.txt" beside "a")
    }
    inside.push_back(it->second);
  }
  for (auto it : inside) erase(it);
}

void WatchEventQueue::mergeOrAppend(WatchEvent event) {
  auto found = byPath_.find(event.path);
  if (found == byPath_.end()) {
    entries_.push_back(std::move(event));
    index(std::prev(entries_.end()));
    return;
  }
  auto it = found->second;
  const std::string before = it->kind, now = event.kind;
  if (now == "deleted") {
    // Made and gone while the page was behind: it never hears of it.
    if (before == "created") {
      erase(it);
    } else {
      it->kind = "deleted";
    }
  } else if (before == "deleted") {
    // Gone and back: the page knew it, and it changed.
    it->kind = "modified";
  }
  // created + modified stays created; modified + modified, modified.
}

void WatchEventQueue::push(WatchEvent event, bool merge) {
  if (event.kind == "overflow") return overflow();
  if (!merge && entries_.empty() && fresh_.size() < kMaxUnmerged) {
    fresh_.push_back(std::move(event));
    if (size() > maxEntries_) overflow();
    return;
  }
  if (event.kind != "created" && event.kind != "modified" && event.kind != "deleted" && event.kind != "renamed") {
    // A notice about the watch itself: kept as it is, never merged.
    entries_.push_back(std::move(event));
    if (size() > maxEntries_) overflow();
    return;
  }
  if (event.kind == "renamed" && event.newPath) {
    bool touches = byPath_.contains(event.path) || byPath_.contains(*event.newPath);
    for (const std::string* p : {&event.path, &*event.newPath}) {
      auto next = byPath_.upper_bound(*p);
      touches = touches || (next != byPath_.end() && isBeneath(next->first, *p));
    }
    if (!touches) {
      entries_.push_back(std::move(event));
      index(std::prev(entries_.end()));
    } else {
      std::string to = *event.newPath;
      push(WatchEvent{"deleted", event.path, std::nullopt});
      push(WatchEvent{"created", to, std::nullopt});
      return;
    }
  } else {
    splitRenamesTouching(event.path, false);
    if (event.kind == "deleted") dropBeneath(event.path);
    mergeOrAppend(std::move(event));
  }
  if (size() > maxEntries_) overflow();
}

void WatchEventQueue::overflow() {
  // Too much to keep: the page lists again instead. What is not watched
  // stays told (a few of it), since a listing does not tell it.
  std::vector<WatchEvent> notices;
  for (auto* list : {&fresh_, &entries_})
    for (auto& entry : *list)
      if (entry.kind == "unwatched" && notices.size() < std::min(kKeptNotices, maxEntries_ / 2))
        notices.push_back(std::move(entry));
  clear();
  entries_.push_back(WatchEvent{"overflow", "", std::nullopt});
  for (auto& notice : notices) entries_.push_back(std::move(notice));
}

std::optional<WatchEvent> WatchEventQueue::pop() {
  if (!fresh_.empty()) {
    WatchEvent event = std::move(fresh_.front());
    fresh_.pop_front();
    return event;
  }
  if (entries_.empty()) return std::nullopt;
  auto it = entries_.begin();
  unindex(it);
  WatchEvent event = std::move(*it);
  entries_.erase(it);
  return event;
}

std::vector<WatchEvent> WatchEventQueue::snapshot() const {
  std::vector<WatchEvent> out(fresh_.begin(), fresh_.end());
  out.insert(out.end(), entries_.begin(), entries_.end());
  return out;
}
