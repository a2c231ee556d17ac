#include "plugins/filesystem/watched_tree.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/dispatch/glib_context_queue.h"
#include "platform/foundation/path_containment.h"
#include "platform/foundation/shared_library.h"
#include "platform/foundation/work_in_progress.h"

dispatch::DispatchQueue& watchQueue() {
  static auto* queue = new dispatch::GLibContextQueue("file watch");
  return *queue;
}

namespace {

// GIO's file monitors and the GObject calls they need, loaded with the first
// watch: linked directly, GIO and the eight libraries it needs are mapped
// and bound in every start of the host. GLib itself is linked.
struct Gio {
  decltype(&::g_file_new_for_path) fileForPath;
  decltype(&::g_file_get_path) pathOf;
  decltype(&::g_file_monitor_directory) monitorDirectory;
  decltype(&::g_file_monitor_file) monitorFile;
  decltype(&::g_file_monitor_cancel) cancel;
  decltype(&::g_object_unref) unref;
  decltype(&::g_signal_connect_data) connect;
  decltype(&::g_signal_handlers_disconnect_matched) disconnectMatched;
};

const Gio& gio() {
  static const Gio loaded = [] {
    foundation::SharedLibrary lib("libgio-2.0.so.0");
    return Gio{
        lib.function<decltype(&::g_file_new_for_path)>("g_file_new_for_path"),
        lib.function<decltype(&::g_file_get_path)>("g_file_get_path"),
        lib.function<decltype(&::g_file_monitor_directory)>("g_file_monitor_directory"),
        lib.function<decltype(&::g_file_monitor_file)>("g_file_monitor_file"),
        lib.function<decltype(&::g_file_monitor_cancel)>("g_file_monitor_cancel"),
        lib.function<decltype(&::g_object_unref)>("g_object_unref"),
        lib.function<decltype(&::g_signal_connect_data)>("g_signal_connect_data"),
        lib.function<decltype(&::g_signal_handlers_disconnect_matched)>("g_signal_handlers_disconnect_matched"),
    };
  }();
  return loaded;
}

// Work in flight the page never sees: the hidden bodies of atomic writes,
// copies and downloads (or anything in a folder being built as one),
// renamed into place when complete.
bool isInFlight(const std::string& path) { return foundation::pathHasWorkInProgress(path); }

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether the kernel has room for one more file watch of this user (GLib,
// refused one, would quietly poll for the folder to appear instead): asked
// by adding and removing one on an inotify instance of our own, which only
// the watch queue reads.
bool kernelTakesAnotherWatch(const std::string& folder) {
  static const dispatch::QueueChecker onLoop(&watchQueue());
  onLoop.check("kernelTakesAnotherWatch");
  static int probe = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (probe < 0) return true;
  int wd = ::inotify_add_watch(probe, folder.c_str(), IN_DELETE_SELF | IN_ONLYDIR);
  if (wd < 0) return errno != ENOSPC;
  ::inotify_rm_watch(probe, wd);
  // The removal queues one event; read it so the instance's queue stays empty.
  alignas(inotify_event) char buffer[4096];
  while (::read(probe, buffer, sizeof buffer) > 0) {
  }
  return true;
}

// The name GLib gave a changed item (the descriptor's path, then "/" and
// the entry's name) taken back to the location it stands for.
std::optional<std::string> locationIn(const WatchedTree::Monitor& m, const std::string& named) {
  auto rest = foundation::ContainedPath(m.folder->path()).below(named);
  if (!rest) return std::nullopt;
  return rest->empty() ? m.text : joined(m.text, std::string(*rest));
}

// The entry's name when `file` lies directly in the folder of `m`.
std::optional<std::string> nameIn(const WatchedTree::Monitor& m, GFile* file) {
  if (!file) return std::nullopt;
  char* raw = gio().pathOf(file);
  std::string path = raw ? raw : "";
  g_free(raw);
  auto rest = foundation::ContainedPath(m.folder->path()).below(path);
  if (!rest || rest->empty() || rest->find('/') != std::string_view::npos) return std::nullopt;
  return std::string(*rest);
}

bool entryExists(const WatchedTree::Monitor& m, const std::string& name) {
  struct stat info;
  return ::fstatat(m.folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

void release(WatchedTree::Monitor& m) {
  const Gio& g = gio();
  g.disconnectMatched(m.monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &m);
  g.cancel(m.monitor);
  g.unref(m.monitor);
  m.folder.reset();
}

}  // namespace

// The monitors' "changed" signals, which GLib emits on the watch queue's
// context.
struct MonitorSignals {
  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* m = static_cast<WatchedTree::Monitor*>(data);
    m->watch->onLoop.check("WatchedTree::changed");
    m->watch->changed(*m, file, other, event);
  }
  static void ownChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    auto* watch = static_cast<WatchedTree::Monitor*>(data)->watch;
    watch->onLoop.check("WatchedTree::ownChanged");
    watch->ownChanged(event);
  }
};

bool WatchedTree::setUp(WatchTarget& target) {
  onLoop.check("WatchedTree::setUp");
  if (recursive && folder)
    addTree(std::move(target.folder), "");
  else
    add(std::move(target.folder), "");
  if (monitors.empty() || gaps != 0) {
    end();
    return false;
  }
  if (target.holder.valid()) watchOwnDeletion(std::move(target.holder), target.ownName);
  ready = true;
  return true;
}

std::optional<std::string> WatchedTree::refusal() const {
  if (!firstGap) return std::nullopt;
  // A watch that would miss changes is refused, naming what it would miss.
  std::string first = firstGap->first.empty() ? root : root + "/" + firstGap->first;
  std::string count = gaps == 1 ? "the folder '" + first + "' and what it holds"
                                : std::to_string(gaps) + " folders and what they hold (the first '" + first + "')";
  return "the watch cannot cover every folder: " + count + " would not be watched, since " + firstGap->second;
}

void WatchedTree::end() {
  onLoop.check("WatchedTree::end");
  stopped = true;
  for (auto& [_, m] : monitors) release(*m);
  monitors.clear();
  if (own) release(*own);
  own.reset();
}

void WatchedTree::answer(const char* kind, const std::string& path, const std::string* newPath) {
  if (stopped || isInFlight(path) || (newPath && isInFlight(*newPath))) return;
  WatchEvent event{kind, path, std::nullopt};
  if (newPath) event.newPath = *newPath;
  WatchPoster::shared().push(*outbox, std::move(event));
}

// The folder `below` is not watched (nor anything in it), for `why`.
void WatchedTree::gap(const std::string& below, const std::string& why) {
  if (ready) return answer("unwatched", below);
  if (!firstGap) firstGap.emplace(below, why);
  ++gaps;
}

// Relative to the watched root; GLib names items of `m`'s folder, and for a
// move between folders the other one's.
std::string WatchedTree::relative(const Monitor& m, GFile* file) const {
  char* raw = gio().pathOf(file);
  std::string named = raw ? raw : "";
  g_free(raw);
  auto path = locationIn(m, named);
  for (auto it = monitors.begin(); !path && it != monitors.end(); ++it) path = locationIn(*it->second, named);
  if (!path) path = named;
  return pathBelow(*path, root).value_or(*path);
}

std::string WatchedTree::textOf(const std::string& below) const {
  if (!folder) {
    auto slash = root.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
  }
  return below.empty() ? root : root + "/" + below;
}

// Watches the folder `fd` (for a file watch, the file's folder filtered by
// its name) as `below`; the monitor, or null.
WatchedTree::Monitor* WatchedTree::add(OwnedFd fd, const std::string& below) {
  if (monitors.contains(below)) return nullptr;
  if (monitors.size() >= limits.maxFolders) {
    gap(below, "a watch covers at most " + std::to_string(limits.maxFolders) + " folders");
    return nullptr;
  }
  const char* why = nullptr;
  auto held = HeldFolder::hold(std::move(fd), &why);
  if (!held) {
    if (why) gap(below, why);
    return nullptr;
  }
  if (folder && !kernelTakesAnotherWatch(held->path())) {
    gap(below, "the system's limit on file watches is reached (fs.inotify.max_user_watches)");
    return nullptr;
  }
  std::string path = folder ? held->path() : held->path() + "/" + name;
  const Gio& g = gio();
  GFile* file = g.fileForPath(path.c_str());
  GError* error = nullptr;
  GFileMonitor* monitor = folder ? g.monitorDirectory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
                                 : g.monitorFile(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g.unref(file);
  if (!monitor) {
    gap(below, std::string("the file monitor could not be set up: ") + (error ? error->message : "no reason given"));
    if (error) g_error_free(error);
    return nullptr;
  }
  auto entry = std::make_unique<Monitor>(Monitor{this, monitor, held, below, textOf(below)});
  g.connect(monitor, "changed", G_CALLBACK(&MonitorSignals::changed), entry.get(), nullptr, GConnectFlags{});
  Monitor* added = entry.get();
  monitors[below] = std::move(entry);
  if (folder)
    if (auto entries = listFolder(held->fd()))
      for (const auto& [child, _] : *entries) known.insert(below.empty() ? child : below + "/" + child);
  return added;
}

// The folder and every real folder under it, each opened from its parent's
// descriptor (links are not followed).
void WatchedTree::addTree(OwnedFd fd, const std::string& below) {
  Monitor* m = add(std::move(fd), below);
  if (!m) return;
  int parent = m->folder->fd();
  auto entries = listFolder(parent);
  if (!entries) return gap(below, std::string("its folders could not be listed: ") + std::strerror(errno));
  for (const auto& [child, isFolder] : *entries) {
    // A folder a copy is building is watched once it is in place.
    if (!isFolder || foundation::isWorkInProgressName(child)) continue;
    std::string childBelow = below.empty() ? child : below + "/" + child;
    OwnedFd sub = openChildFolder(parent, child);
    int err = errno;
    if (sub.valid()) {
      addTree(std::move(sub), childBelow);
    } else if (err != ENOENT && err != ENOTDIR && err != ELOOP) {
      // Gone or no longer a folder is no gap; anything else is.
      gap(childBelow, std::string("it could not be opened: ") + std::strerror(err));
    }
  }
}

void WatchedTree::announceContents(int fd, const std::string& below) {
  auto entries = listFolder(fd);
  if (!entries) return;
  for (const auto& [child, isFolder] : *entries) {
    std::string path = below + "/" + child;
    answer("created", path);
    if (!isFolder) continue;
    OwnedFd sub = openChildFolder(fd, child);
    if (sub.valid()) announceContents(sub.get(), path);
  }
}

// A real folder `name` in the folder of `m` starts being watched as `below`;
// a descriptor of it to list it by, invalid when it is no real folder (a
// link, a file, gone).
OwnedFd WatchedTree::watchFolderIn(const Monitor& m, const std::optional<std::string>& name, const std::string& below) {
  if (!name) return OwnedFd();
  OwnedFd sub = openChildFolder(m.folder->fd(), *name);
  if (!sub.valid()) return sub;
  OwnedFd listing(::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0));
  addTree(std::move(sub), below);
  return listing;
}

void WatchedTree::watchOwnDeletion(OwnedFd holder, const std::string& ownName) {
  const char* why = nullptr;
  auto held = HeldFolder::hold(std::move(holder), &why);
  if (!held) return;
  const Gio& g = gio();
  GFile* file = g.fileForPath((held->path() + "/" + ownName).c_str());
  GFileMonitor* monitor = g.monitorFile(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g.unref(file);
  if (!monitor) return;
  own = std::make_unique<Monitor>(Monitor{this, monitor, held, "", ""});
  g.connect(monitor, "changed", G_CALLBACK(&MonitorSignals::ownChanged), own.get(), nullptr, GConnectFlags{});
}

void WatchedTree::ownChanged(int event) {
  if (!stopped && event == G_FILE_MONITOR_EVENT_DELETED) answer("deleted", "");
}

void WatchedTree::removeTree(const std::string& below) {
  for (auto it = monitors.begin(); it != monitors.end();) {
    if (!below.empty() && (it->first == below || it->first.starts_with(below + "/"))) {
      release(*it->second);
      it = monitors.erase(it);
    } else {
      ++it;
    }
  }
}

void WatchedTree::changed(Monitor& m, GFile* file, GFile* other, int event) {
  if (stopped) return;
  std::string path = relative(m, file);
  if (event == G_FILE_MONITOR_EVENT_RENAMED) {
    std::string to = other ? relative(m, other) : std::string();
    bool fromFlight = isInFlight(path), toFlight = other && isInFlight(to);
    if (fromFlight && toFlight) return;
    if (fromFlight) {
      // A finished body (or folder) moved into place.
      if (!other) return;
      bool existed = known.contains(to) || (!folder && to.empty());
      known.insert(to);
      OwnedFd listing;
      if (recursive && folder) listing = watchFolderIn(m, nameIn(m, other), to);
      answer(existed ? "modified" : "created", to);
      if (listing.valid()) announceContents(listing.get(), to);
      return;
    }
    if (toFlight) {
      // An item leaving for a hidden name: the old file a finished folder
      // was exchanged with (its name stands, holding the new folder), or
      // an item going away.
      if (auto name = nameIn(m, file); name && entryExists(m, *name)) return;
      answer("deleted", path);
      known.erase(path);
      removeTree(path);
      return;
    }
  }
  if (isInFlight(path)) return;
  // An unnamed body being written: the kernel names it "#" and its inode,
  // a name no entry has.
  if (auto name = nameIn(m, file); name && foundation::isUnnamedBodyName(*name) && !entryExists(m, *name)) return;
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN: {
      known.insert(path);
      // Watched before it is announced; what was made in it before the
      // watch took hold is announced from a listing (perhaps twice).
      OwnedFd listing;
      if (recursive && folder) listing = watchFolderIn(m, nameIn(m, file), path);
      answer("created", path);
      if (listing.valid()) announceContents(listing.get(), path);
      break;
    }
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      answer("deleted", path);
      known.erase(path);
      removeTree(path);
      break;
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      answer("modified", path);
      break;
    case G_FILE_MONITOR_EVENT_RENAMED: {
      std::string to = other ? relative(m, other) : std::string();
      auto toName = nameIn(m, other);
      known.erase(path);
      known.insert(to);
      answer("renamed", path, &to);
      removeTree(path);
      // A rename within `m`'s folder: `m` itself stays.
      if (recursive && folder) watchFolderIn(m, toName, to);
      break;
    }
    default:
      break;
  }
}
