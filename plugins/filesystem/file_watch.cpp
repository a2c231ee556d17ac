#include "plugins/filesystem/file_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/background_queue.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/log.h"
#include "platform/foundation/path_containment.h"
#include "platform/foundation/shared_library.h"
#include "platform/foundation/work_in_progress.h"
#include "plugins/filesystem/file_api_methods.h"
#include "plugins/filesystem/filesystem_error.h"
#include "plugins/filesystem/rooted_open.h"
#include "plugins/filesystem/watch_event_queue.h"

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

// Folders held open by all watches together, at most (and half the
// process's descriptors at most).
constexpr size_t kMaxHeldFolders = 8192;

// The process's GLib loop for file monitors, on a thread of its own. Made
// once and never torn down: monitors may be live until the process ends.
class WatchLoop {
 public:
  static WatchLoop& shared() {
    static WatchLoop* loop = new WatchLoop();
    return *loop;
  }
  // Runs `task` on the loop thread and waits for it. The task and its end
  // pass through our own lock (GLib's queue hands over nothing we could see).
  void run(const std::function<void()>& task) {
    if (std::this_thread::get_id() == thread_) return task();
    Job job{&task};
    {
      dispatch::MutexLock lock(mutex_);
      jobs_.push_back(&job);
    }
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &WatchLoop::drain, this, nullptr);
    dispatch::MutexLock lock(mutex_);
    while (!(job.done)) lock.wait(finished_);
  }
  GMainContext* context() const { return context_; }

 private:
  struct Job {
    const std::function<void()>* task;
    bool done = false;
  };
  static gboolean drain(gpointer data) {
    auto* self = static_cast<WatchLoop*>(data);
    for (;;) {
      Job* job;
      {
        dispatch::MutexLock lock(self->mutex_);
        if (self->jobs_.empty()) break;
        job = self->jobs_.front();
        self->jobs_.pop_front();
      }
      try {
        (*job->task)();
      } catch (...) {
        foundation::systemLog("FileWatch: a task threw");
      }
      dispatch::MutexLock lock(self->mutex_);
      job->done = true;
      self->finished_.notify_all();
    }
    return G_SOURCE_REMOVE;
  }
  WatchLoop() : context_(g_main_context_new()) {
    std::promise<std::thread::id> started;
    std::thread([this, &started] {
      g_main_context_push_thread_default(context_);
      GMainLoop* loop = g_main_loop_new(context_, FALSE);
      started.set_value(std::this_thread::get_id());
      g_main_loop_run(loop);
    }).detach();
    thread_ = started.get_future().get();
  }
  GMainContext* context_;
  std::thread::id thread_;
  dispatch::Mutex mutex_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_ GUARDED_BY(mutex_);
};

// Work in flight the page never sees: the hidden bodies of atomic writes,
// copies and downloads (or anything in a folder being built as one),
// renamed into place when complete.
bool isInFlight(const std::string& path) { return foundation::pathHasWorkInProgress(path); }

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder held open (O_PATH) while monitors watch it, named to GLib by the
// descriptor's path, which the kernel resolves to exactly the opened folder.
// GLib keys its kernel watches by path text and drops the kernel watch when
// the last monitor of one text goes, so every monitor of one folder shares
// one holder (per inode), as it shared one path before.
class HeldFolder {
 public:
  // Null when `fd` is no folder, or (with `why` set) too many folders are
  // held already.
  static std::shared_ptr<HeldFolder> hold(OwnedFd fd, const char** why) {
    struct stat info;
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    Key key{info.st_dev, info.st_ino};
    std::lock_guard lock(mutex());
    auto& held = registry();
    if (auto it = held.find(key); it != held.end())
      if (auto existing = it->second.lock()) return existing;
    if (held.size() >= limit()) {
      *why = "the host holds as many folders open for watches as it may (half its open-file limit, at most 8192)";
      return nullptr;
    }
    auto folder = std::shared_ptr<HeldFolder>(new HeldFolder(std::move(fd), key));
    held[key] = folder;
    return folder;
  }
  ~HeldFolder() {
    std::lock_guard lock(mutex());
    auto& held = registry();
    if (auto it = held.find(key_); it != held.end() && it->second.expired()) held.erase(it);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  using Key = std::pair<dev_t, ino_t>;
  HeldFolder(OwnedFd fd, Key key)
      : fd_(std::move(fd)), key_(key), path_("/proc/self/fd/" + std::to_string(fd_.get())) {}
  static dispatch::Mutex& mutex() {
    static dispatch::Mutex* m = new dispatch::Mutex();
    return *m;
  }
  static std::map<Key, std::weak_ptr<HeldFolder>>& registry() {
    static auto* held = new std::map<Key, std::weak_ptr<HeldFolder>>();
    return *held;
  }
  // Half the process's descriptors at most, so a vast tree cannot starve
  // the other methods of theirs.
  static size_t limit() {
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kMaxHeldFolders;
    return std::min<size_t>(kMaxHeldFolders, files.rlim_cur / 2);
  }
  OwnedFd fd_;
  Key key_;
  std::string path_;
};

// A real folder named `name` in the folder `parentFd`, opened without
// following a link (a link is not a folder, even to one).
OwnedFd openChildFolder(int parentFd, const std::string& name) {
  return OwnedFd(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The entries of the folder `fd` (read through the descriptor itself), each
// with whether it is a real folder; absent when it cannot be read.
std::optional<std::vector<std::pair<std::string, bool>>> listFolder(int fd) {
  std::vector<std::pair<std::string, bool>> entries;
  int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::nullopt;
  DIR* dir = ::fdopendir(readable);
  if (!dir) {
    ::close(readable);
    return std::nullopt;
  }
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    bool isFolder = ::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    entries.emplace_back(std::move(name), isFolder);
  }
  ::closedir(dir);
  return entries;
}

// Whether the kernel has room for one more file watch of this user (GLib,
// refused one, would quietly poll for the folder to appear instead): asked
// by adding and removing one on an inotify instance of our own. Loop thread.
bool kernelTakesAnotherWatch(const std::string& folder) {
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

// What one watch has for the page: its changes waiting while the page is
// behind. Guarded by the poster's lock.
struct Outbox {
  PluginCallRef call;
  WatchEventQueue queue;
  size_t backlogBytes;
  bool open = false;    // "ready" has gone: changes may follow
  bool busy = false;    // an answer of it going out now
  bool closed = false;  // stopped: nothing more goes
  bool behind = false;  // the page was found behind, and has not caught up
};

// The one thread that answers watch calls with their changes. It sends a
// change only while the page has taken in what it was sent (its unread bytes
// below the watch's bound), so changes wait, merged, in their outbox rather
// than in a pipe or a web view, and stopping a watch waits for at most one
// answer under way. The file monitors' loop never waits for the page.
class WatchPoster {
 public:
  static WatchPoster& shared() {
    static WatchPoster* poster = new WatchPoster();
    return *poster;
  }
  void add(const std::shared_ptr<Outbox>& box) {
    dispatch::MutexLock lock(mutex_);
    boxes_.push_back(box);
  }
  void push(Outbox& box, WatchEvent event) {
    dispatch::MutexLock lock(mutex_);
    if (box.closed) return;
    // Merged from the moment the page is behind, as it is now or was last seen.
    box.behind = box.behind || box.call->pageUnreadBytes() > box.backlogBytes;
    box.queue.push(std::move(event), box.behind);
    // A page behind is asked again on the poster's own beat, if it keeps one.
    if (!box.behind || !polling_) wake_.notify_one();
    pushed_.notify_all();
  }
  // What waits for `box`, once it satisfies `match` or `limit` passed.
  std::vector<WatchEvent> waitForWaiting(Outbox& box, const std::function<bool(const std::vector<WatchEvent>&)>& match,
                                         std::chrono::milliseconds limit) {
    dispatch::MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!match(box.queue.snapshot()))
      if (lock.waitUntil(pushed_, deadline) == std::cv_status::timeout) break;
    return box.queue.snapshot();
  }
  void open(Outbox& box) {
    dispatch::MutexLock lock(mutex_);
    box.open = true;
    wake_.notify_one();
  }
  // Nothing more goes out for `box`; returns once no answer of it is under
  // way (unless called from an answer of this thread).
  void close(Outbox& box) {
    dispatch::MutexLock lock(mutex_);
    box.closed = true;
    box.queue.clear();
    if (std::this_thread::get_id() != thread_)
      while (!(!box.busy)) lock.wait(idle_);
  }

 private:
  WatchPoster() {
    std::promise<std::thread::id> started;
    std::thread([this, &started] {
      started.set_value(std::this_thread::get_id());
      run();
    }).detach();
    thread_ = started.get_future().get();
  }
  void run() {
    dispatch::MutexLock lock(mutex_);
    for (;;) {
      bool sent = false, behind = false;
      for (auto it = boxes_.begin(); it != boxes_.end();) {
        auto box = *it;
        if (box->closed) {
          it = boxes_.erase(it);
          continue;
        }
        ++it;
        if (!box->open || box->busy || box->queue.empty()) continue;
        if (box->call->pageUnreadBytes() > box->backlogBytes) {
          box->behind = behind = true;
          continue;
        }
        box->behind = false;
        auto event = box->queue.pop();
        box->busy = true;
        lock.unlock();
        try {
          box->call->resolve(event->object());
        } catch (...) {
          foundation::systemLog("FileWatch: an answer threw");
        }
        lock.lock();
        box->busy = false;
        idle_.notify_all();
        sent = true;
      }
      if (sent) continue;
      // A page behind is asked again shortly; with nothing to send, sleep.
      polling_ = behind;
      if (behind) {
        lock.waitFor(wake_, std::chrono::milliseconds(2));
      } else {
        lock.wait(wake_);
      }
    }
  }
  dispatch::Mutex mutex_;
  std::condition_variable wake_, idle_, pushed_;
  std::list<std::shared_ptr<Outbox>> boxes_ GUARDED_BY(mutex_);
  std::thread::id thread_;
  bool polling_ GUARDED_BY(mutex_) = false;  // the poster waits for a page behind, on a beat
};

// What a watch watches, opened: the folder itself, or for a file the folder
// holding it and its name there.
struct WatchTarget {
  OwnedFd folder;
  std::string name;
  // A folder watch: the folder holding the watched one and its name there.
  // While the watched folder is held open its own deletion raises no event
  // on it, so the holder's entry tells of it.
  OwnedFd holder;
  std::string ownName;
};

// The folder text above the last name of `path`, and that name (empty for "/").
std::pair<std::string, std::string> splitLast(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The holder of a folder named by `path` as it stands: the app's own root
// folder, or a raw location.
void holdAsItStands(WatchTarget& target, const std::string& path) {
  auto [parent, name] = splitLast(path);
  if (name.empty()) return;
  target.holder = OwnedFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  target.ownName = name;
}

[[nodiscard]] std::expected<WatchTarget, int> openWatchTarget(const std::optional<std::string>& root,
                                                              const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  bool endsInSlash = path.size() > 1 && path.back() == '/';
  auto asFolder = [&](OwnedFd item) -> std::expected<bool, int> {
    struct stat info;
    if (::fstat(item.get(), &info) != 0) return std::unexpected(errno);
    if (!S_ISDIR(info.st_mode) && endsInSlash) return std::unexpected(ENOTDIR);
    return S_ISDIR(info.st_mode);
  };
  if (root) {
    auto relative = pathBelow(path, *root);
    if (!relative) return std::unexpected(EXDEV);
    auto rooted = foundation::RootedDirectory::open(*root);
    if (!rooted) return std::unexpected(rooted.error());
    // Links beneath the root are followed, as the kernel follows them.
    auto item = rooted->openBeneath(*relative, O_PATH);
    if (!item) return std::unexpected(item.error());
    auto isFolder = asFolder(std::move(*item));
    if (!isFolder) return std::unexpected(isFolder.error());
    if (*isFolder) {
      auto folder = rooted->openBeneath(*relative, O_PATH | O_DIRECTORY);
      if (!folder) return std::unexpected(folder.error());
      WatchTarget target{std::move(*folder), "", {}, ""};
      if (relative->find_first_not_of('/') == std::string::npos) {
        holdAsItStands(target, *root);
      } else if (auto leaf = rooted->openParent(*relative)) {
        target.holder = std::move(leaf->folder);
        target.ownName = leaf->name;
      }
      return target;
    }
    auto leaf = rooted->openParent(*relative);
    if (!leaf) return std::unexpected(leaf.error());
    return WatchTarget{std::move(leaf->folder), leaf->name, {}, ""};
  }
  // A raw location, as the file methods take raw paths.
  OwnedFd item(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!item.valid()) return std::unexpected(errno);
  struct stat info;
  if (::fstat(item.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) {
    WatchTarget target{std::move(item), "", {}, ""};
    holdAsItStands(target, path);
    return target;
  }
  if (endsInSlash) return std::unexpected(ENOTDIR);
  auto [parent, name] = splitLast(path);
  OwnedFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(errno);
  return WatchTarget{std::move(folder), name, {}, ""};
}

}  // namespace

struct FileWatch {
  struct Monitor {
    FileWatch* watch;
    GFileMonitor* monitor;
    std::shared_ptr<HeldFolder> folder;
    std::string below;  // this folder's path below the watched root
    std::string text;   // this folder's location, as answers are worded from it
  };
  PluginCallRef call;
  std::string root;  // no trailing slash
  std::string name;  // a file watch: the file's name in its folder
  bool recursive = false;
  bool folder = false;
  bool stopped = false;
  dispatch::Mutex lifecycle;  // held while starting, and by a stop
  FileWatchLimits limits;
  std::shared_ptr<Outbox> outbox;
  // Until "ready": the first folder that could not be watched, why, and how
  // many; after it, each such folder is told as "unwatched".
  bool ready = false;
  std::optional<std::pair<std::string, std::string>> firstGap;
  size_t gaps = 0;
  std::map<std::string, std::unique_ptr<Monitor>> monitors;  // by folder path below the root
  std::unique_ptr<Monitor> own;                              // a folder watch: the folder's entry in its holder
  // Entries of the watched folders, so a body renamed into place reads as
  // the creation or the change it is.
  std::set<std::string> known;
  // The loop thread, which runs everything from here on.
  dispatch::ThreadChecker onLoop;

  void answer(const char* kind, const std::string& path, const std::string* newPath = nullptr) {
    if (stopped || isInFlight(path) || (newPath && isInFlight(*newPath))) return;
    WatchEvent event{kind, path, std::nullopt};
    if (newPath) event.newPath = *newPath;
    WatchPoster::shared().push(*outbox, std::move(event));
  }

  // The folder `below` is not watched (nor anything in it), for `why`.
  void gap(const std::string& below, const std::string& why) {
    if (ready) return answer("unwatched", below);
    if (!firstGap) firstGap.emplace(below, why);
    ++gaps;
  }

  // The name GLib gave a changed item (the descriptor's path, then "/" and
  // the entry's name) taken back to the location it stands for.
  static std::optional<std::string> locationIn(const Monitor& m, const std::string& named) {
    auto rest = foundation::ContainedPath(m.folder->path()).below(named);
    if (!rest) return std::nullopt;
    return rest->empty() ? m.text : joined(m.text, std::string(*rest));
  }

  // Relative to the watched root; GLib names items of `m`'s folder, and
  // for a move between folders the other one's.
  std::string relative(const Monitor& m, GFile* file) const {
    char* raw = gio().pathOf(file);
    std::string named = raw ? raw : "";
    g_free(raw);
    auto path = locationIn(m, named);
    for (auto it = monitors.begin(); !path && it != monitors.end(); ++it) path = locationIn(*it->second, named);
    if (!path) path = named;
    return pathBelow(*path, root).value_or(*path);
  }

  // The entry's name when `file` lies directly in the folder of `m`.
  static std::optional<std::string> nameIn(const Monitor& m, GFile* file) {
    if (!file) return std::nullopt;
    char* raw = gio().pathOf(file);
    std::string path = raw ? raw : "";
    g_free(raw);
    auto rest = foundation::ContainedPath(m.folder->path()).below(path);
    if (!rest || rest->empty() || rest->find('/') != std::string_view::npos) return std::nullopt;
    return std::string(*rest);
  }

  static bool entryExists(const Monitor& m, const std::string& name) {
    struct stat info;
    return ::fstatat(m.folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

  std::string textOf(const std::string& below) const {
    if (!folder) {
      auto slash = root.rfind('/');
      return slash == std::string::npos ? "." : slash == 0 ? "/" : root.substr(0, slash);
    }
    return below.empty() ? root : root + "/" + below;
  }

  // Watches the folder `fd` (for a file watch, the file's folder filtered by
  // its name) as `below`; the monitor, or null.
  Monitor* add(OwnedFd fd, const std::string& below) {
    onLoop.check("FileWatch::add");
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
    g.connect(monitor, "changed", G_CALLBACK(&FileWatch::changed), entry.get(), nullptr, GConnectFlags{});
    Monitor* added = entry.get();
    monitors[below] = std::move(entry);
    if (folder)
      if (auto entries = listFolder(held->fd()))
        for (const auto& [child, _] : *entries) known.insert(below.empty() ? child : below + "/" + child);
    return added;
  }

  // The folder and every real folder under it, each opened from its
  // parent's descriptor (links are not followed).
  void addTree(OwnedFd fd, const std::string& below) {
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

  void announceContents(int fd, const std::string& below) {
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

  // A real folder `name` in the folder of `m` starts being watched as
  // `below`; a descriptor of it to list it by, invalid when it is no real
  // folder (a link, a file, gone).
  OwnedFd watchFolderIn(const Monitor& m, const std::optional<std::string>& name, const std::string& below) {
    if (!name) return OwnedFd();
    OwnedFd sub = openChildFolder(m.folder->fd(), *name);
    if (!sub.valid()) return sub;
    OwnedFd listing(::fcntl(sub.get(), F_DUPFD_CLOEXEC, 0));
    addTree(std::move(sub), below);
    return listing;
  }

  void watchOwnDeletion(OwnedFd holder, const std::string& ownName) {
    const char* why = nullptr;
    auto held = HeldFolder::hold(std::move(holder), &why);
    if (!held) return;
    const Gio& g = gio();
    GFile* file = g.fileForPath((held->path() + "/" + ownName).c_str());
    GFileMonitor* monitor = g.monitorFile(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g.unref(file);
    if (!monitor) return;
    own = std::make_unique<Monitor>(Monitor{this, monitor, held, "", ""});
    g.connect(monitor, "changed", G_CALLBACK(&FileWatch::ownChanged), own.get(), nullptr, GConnectFlags{});
  }

  static void ownChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<Monitor*>(data)->watch;
    self->onLoop.check("FileWatch::ownChanged");
    if (!self->stopped && event == G_FILE_MONITOR_EVENT_DELETED) self->answer("deleted", "");
  }

  void removeTree(const std::string& below) {
    for (auto it = monitors.begin(); it != monitors.end();) {
      if (!below.empty() && (it->first == below || it->first.starts_with(below + "/"))) {
        release(*it->second);
        it = monitors.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void release(Monitor& m) {
    const Gio& g = gio();
    g.disconnectMatched(m.monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &m);
    g.cancel(m.monitor);
    g.unref(m.monitor);
    m.folder.reset();
  }

  void end() {
    onLoop.check("FileWatch::end");
    stopped = true;
    for (auto& [_, m] : monitors) release(*m);
    monitors.clear();
    if (own) release(*own);
    own.reset();
  }

  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* m = static_cast<Monitor*>(data);
    auto* self = m->watch;
    self->onLoop.check("FileWatch::changed");
    if (self->stopped) return;
    std::string path = self->relative(*m, file);
    if (event == G_FILE_MONITOR_EVENT_RENAMED) {
      std::string to = other ? self->relative(*m, other) : std::string();
      bool fromFlight = isInFlight(path), toFlight = other && isInFlight(to);
      if (fromFlight && toFlight) return;
      if (fromFlight) {
        // A finished body (or folder) moved into place.
        if (!other) return;
        bool existed = self->known.contains(to) || (!self->folder && to.empty());
        self->known.insert(to);
        OwnedFd listing;
        if (self->recursive && self->folder) listing = self->watchFolderIn(*m, nameIn(*m, other), to);
        self->answer(existed ? "modified" : "created", to);
        if (listing.valid()) self->announceContents(listing.get(), to);
        return;
      }
      if (toFlight) {
        // An item leaving for a hidden name: the old file a finished folder
        // was exchanged with (its name stands, holding the new folder), or
        // an item going away.
        if (auto name = nameIn(*m, file); name && entryExists(*m, *name)) return;
        self->answer("deleted", path);
        self->known.erase(path);
        self->removeTree(path);
        return;
      }
    }
    if (isInFlight(path)) return;
    // An unnamed body being written: the kernel names it "#" and its inode,
    // a name no entry has.
    if (auto name = nameIn(*m, file); name && foundation::isUnnamedBodyName(*name) && !entryExists(*m, *name)) return;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_MOVED_IN: {
        self->known.insert(path);
        // Watched before it is announced; what was made in it before the
        // watch took hold is announced from a listing (perhaps twice).
        OwnedFd listing;
        if (self->recursive && self->folder) listing = self->watchFolderIn(*m, nameIn(*m, file), path);
        self->answer("created", path);
        if (listing.valid()) self->announceContents(listing.get(), path);
        break;
      }
      case G_FILE_MONITOR_EVENT_DELETED:
      case G_FILE_MONITOR_EVENT_MOVED_OUT:
        self->answer("deleted", path);
        self->known.erase(path);
        self->removeTree(path);
        break;
      case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        self->answer("modified", path);
        break;
      case G_FILE_MONITOR_EVENT_RENAMED: {
        std::string to = other ? self->relative(*m, other) : std::string();
        auto toName = nameIn(*m, other);
        self->known.erase(path);
        self->known.insert(to);
        self->answer("renamed", path, &to);
        self->removeTree(path);
        // A rename within `m`'s folder: `m` itself stays.
        if (self->recursive && self->folder) self->watchFolderIn(*m, toName, to);
        break;
      }
      default:
        break;
    }
  }
};

std::string watchKey(const ScriptObject& callbackId) {
  return callbackId.is_string() ? callbackId.get<std::string>()
                                : callbackId.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
}

FileWatchRegistry::~FileWatchRegistry() {
  std::map<std::string, std::shared_ptr<FileWatch>> watches;
  {
    dispatch::MutexLock lock(entries_->mutex);
    watches.swap(entries_->watches);
  }
  if (watches.empty()) return;
  // The page is gone: the calls get no more answers, and monitors stop. The
  // watches themselves go on a later turn of the loop, since this may run
  // inside one of their own callbacks (an answer that let go of the plugin).
  for (auto& [_, watch] : watches) WatchPoster::shared().close(*watch->outbox);
  auto* doomed = new std::map<std::string, std::shared_ptr<FileWatch>>(std::move(watches));
  WatchLoop::shared().run([doomed] {
    for (auto& [_, watch] : *doomed) watch->end();
    GSource* later = g_idle_source_new();
    g_source_set_callback(
        later,
        [](gpointer data) -> gboolean {
          delete static_cast<std::map<std::string, std::shared_ptr<FileWatch>>*>(data);
          return G_SOURCE_REMOVE;
        },
        doomed, nullptr);
    g_source_attach(later, WatchLoop::shared().context());
    g_source_unref(later);
  });
}

void FileWatchRegistry::start(const PluginCallRef& call, const std::string& key, const std::string& path,
                              const std::optional<std::string>& root, const std::string& pathOption, bool recursive) {
  // The open is the existence check: what is watched is what was opened.
  auto target = openWatchTarget(root, path);
  if (!target) {
    int err = target.error();
    if (err == ENOENT) return file_api_error::fileNotFound(*call, "file://" + path);
    if (err == EXDEV) {
      auto error = FilesystemError::invalidPath(pathOption, YRLFILEFailure(foundation::posixError("stat", path, err)));
      return call->reject(error.message(), error.code());
    }
    return file_api_error::operationFailed(*call, foundation::posixError("stat", path, err).description());
  }
  auto watch = std::make_shared<FileWatch>();
  watch->call = call;
  watch->root = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  watch->name = target->name;
  watch->recursive = recursive;
  watch->folder = target->name.empty();
  watch->limits = limits_;
  watch->outbox = std::make_shared<Outbox>(Outbox{call, WatchEventQueue(limits_.maxWaiting), limits_.pageBacklogBytes});
  {
    dispatch::MutexLock lock(entries_->mutex);
    if (entries_->watches.contains(key)) return file_api_error::invalidInput(*call);
    entries_->watches[key] = watch;
  }
  WatchPoster::shared().add(watch->outbox);
  // The monitors are made off the call queue: a tree of thousands of folders
  // takes a while, and the calls behind this one are answered meanwhile.
  auto opened = std::make_shared<WatchTarget>(std::move(*target));
  dispatch::backgroundQueue()->async([watch, opened, call, key, path, entries = std::weak_ptr<Entries>(entries_)] {
    // A stop waits until the watch has answered "ready" (or failed).
    dispatch::MutexLock starting(watch->lifecycle);
    bool started = false, endedFirst = false;
    WatchLoop::shared().run([&] {
      // A stop, or the registry's end, came before the set-up.
      if ((endedFirst = watch->stopped)) return;
      if (watch->recursive && watch->folder)
        watch->addTree(std::move(opened->folder), "");
      else
        watch->add(std::move(opened->folder), "");
      started = !watch->monitors.empty() && watch->gaps == 0;
      if (!started) return watch->end();
      if (opened->holder.valid()) watch->watchOwnDeletion(std::move(opened->holder), opened->ownName);
      watch->ready = true;
    });
    if (endedFirst) {
      // A stop has answered the call; the registry's end (the page went) has not.
      if (!call->isSettled())
        file_api_error::operationFailed(*call, "the watch of '" + path + "' ended before it was ready");
      return;
    }
    if (started) {
      // Answered here, not on the monitors' loop: an answer may wait for the page.
      call->setKeepAlive(true);
      call->resolve(ScriptObject{{"kind", "ready"}, {"path", ""}});
      WatchPoster::shared().open(*watch->outbox);
      return;
    }
    WatchPoster::shared().close(*watch->outbox);
    if (auto held = entries.lock()) {
      dispatch::MutexLock lock(held->mutex);
      if (auto it = held->watches.find(key); it != held->watches.end() && it->second == watch) held->watches.erase(it);
    }
    if (watch->firstGap) {
      // A watch that would miss changes is refused, naming what it would miss.
      std::string first = watch->firstGap->first.empty() ? watch->root : watch->root + "/" + watch->firstGap->first;
      std::string count = watch->gaps == 1
                              ? "the folder '" + first + "' and what it holds"
                              : std::to_string(watch->gaps) + " folders and what they hold (the first '" + first + "')";
      return file_api_error::operationFailed(*call, "the watch cannot cover every folder: " + count +
                                                        " would not be watched, since " + watch->firstGap->second);
    }
    file_api_error::operationFailed(*call, "the file monitor could not be set up for '" + path + "'");
  });
}

bool FileWatchRegistry::stop(const std::string& key) {
  std::shared_ptr<FileWatch> watch;
  {
    dispatch::MutexLock lock(entries_->mutex);
    auto it = entries_->watches.find(key);
    if (it == entries_->watches.end()) return false;
    watch = it->second;
    entries_->watches.erase(it);
  }
  dispatch::MutexLock started(watch->lifecycle);
  WatchLoop::shared().run([&] { watch->end(); });
  // What waits is dropped; an answer under way ends first, so the last
  // answer is the stop's.
  WatchPoster::shared().close(*watch->outbox);
  watch->call->setKeepAlive(false);
  watch->call->resolve();
  return true;
}

std::vector<WatchEvent> FileWatchRegistry::waitForWaiting(
    const std::string& key, const std::function<bool(const std::vector<WatchEvent>&)>& match,
    std::chrono::milliseconds limit) {
  std::shared_ptr<FileWatch> watch;
  {
    dispatch::MutexLock lock(entries_->mutex);
    auto it = entries_->watches.find(key);
    if (it == entries_->watches.end()) return {};
    watch = it->second;
  }
  return WatchPoster::shared().waitForWaiting(*watch->outbox, match, limit);
}

size_t FileWatchRegistry::count() {
  dispatch::MutexLock lock(entries_->mutex);
  return entries_->watches.size();
}
