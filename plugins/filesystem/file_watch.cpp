#include "plugins/filesystem/file_watch.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"
#include "plugins/filesystem/file_api_methods.h"
#include "plugins/filesystem/rooted_open.h"

namespace {

// A folder tree larger than this is watched only this far.
constexpr size_t kMaxMonitors = 8192;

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
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
    }
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &WatchLoop::drain, this, nullptr);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return job.done; });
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
        std::lock_guard lock(self->mutex_);
        if (self->jobs_.empty()) break;
        job = self->jobs_.front();
        self->jobs_.pop_front();
      }
      try {
        (*job->task)();
      } catch (...) {
        foundation::systemLog("FileWatch: a task threw");
      }
      std::lock_guard lock(self->mutex_);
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
  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
};

// Work in flight the page never sees: the hidden bodies of atomic writes
// and downloads, renamed into place when complete.
bool isInFlight(const std::string& path) {
  auto slash = path.rfind('/');
  std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return (name.starts_with(".write-") && name.size() == 13) ||
         (name.starts_with(".download-") && name.ends_with(".tmp"));
}

}  // namespace

struct FileWatch {
  struct Monitor {
    FileWatch* watch;
    GFileMonitor* monitor;
  };
  PluginCallRef call;
  std::string root;  // no trailing slash
  bool recursive = false;
  bool folder = false;
  bool stopped = false;
  std::map<std::string, std::unique_ptr<Monitor>> monitors;  // by folder path below the root
  // Entries of the watched folders, so a body renamed into place reads as
  // the creation or the change it is.
  std::set<std::string> known;

  // Loop thread only, from here on.
  void answer(const char* kind, const std::string& path, const std::string* newPath = nullptr) {
    if (stopped) return;
    ScriptObject data{{"kind", kind}, {"path", path}};
    if (newPath) data["newPath"] = *newPath;
    call->resolve(std::move(data));
  }

  std::string relative(GFile* file) const {
    char* raw = g_file_get_path(file);
    std::string path = raw ? raw : "";
    g_free(raw);
    return pathBelow(path, root).value_or(path);
  }

  bool add(const std::string& below) {
    if (monitors.size() >= kMaxMonitors || monitors.contains(below)) return false;
    std::string path = below.empty() ? root : root + "/" + below;
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
                                   : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
      if (error) g_error_free(error);
      return false;
    }
    auto entry = std::make_unique<Monitor>(Monitor{this, monitor});
    g_signal_connect(monitor, "changed", G_CALLBACK(&FileWatch::changed), entry.get());
    monitors[below] = std::move(entry);
    if (folder) {
      if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* item = ::readdir(dir)) {
          std::string name = item->d_name;
          if (name != "." && name != "..") known.insert(below.empty() ? name : below + "/" + name);
        }
        ::closedir(dir);
      }
    }
    return true;
  }

  // The folder and every real folder under it (links are not followed).
  void addTree(const std::string& below) {
    if (!add(below)) return;
    std::string path = below.empty() ? root : root + "/" + below;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      if (::lstat((path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        children.push_back(below.empty() ? name : below + "/" + name);
    }
    ::closedir(dir);
    for (const auto& child : children) addTree(child);
  }

  void announceContents(const std::string& below) {
    std::string path = root + "/" + below;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, bool>> children;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      children.emplace_back(below + "/" + name, isRealFolder(below + "/" + name));
    }
    ::closedir(dir);
    for (const auto& [child, isFolder] : children) {
      answer("created", child);
      if (isFolder) announceContents(child);
    }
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
    g_signal_handlers_disconnect_by_data(m.monitor, &m);
    g_file_monitor_cancel(m.monitor);
    g_object_unref(m.monitor);
  }

  void end() {
    stopped = true;
    for (auto& [_, m] : monitors) release(*m);
    monitors.clear();
  }

  bool isRealFolder(const std::string& below) const {
    struct stat info;
    return ::lstat((root + "/" + below).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  static void changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<Monitor*>(data)->watch;
    if (self->stopped) return;
    std::string path = self->relative(file);
    if (event == G_FILE_MONITOR_EVENT_RENAMED && isInFlight(path)) {
      // A finished body moved into place.
      if (!other) return;
      std::string to = self->relative(other);
      bool existed = self->known.contains(to) || (!self->folder && to.empty());
      self->known.insert(to);
      self->answer(existed ? "modified" : "created", to);
      return;
    }
    if (isInFlight(path)) return;
    switch (event) {
      case G_FILE_MONITOR_EVENT_CREATED:
      case G_FILE_MONITOR_EVENT_MOVED_IN:
        self->known.insert(path);
        if (self->recursive && self->folder && self->isRealFolder(path)) {
          // Watched before it is announced; what was made in it before the
          // watch took hold is announced from a listing (perhaps twice).
          self->addTree(path);
          self->answer("created", path);
          self->announceContents(path);
        } else {
          self->answer("created", path);
        }
        break;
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
        std::string to = other ? self->relative(other) : std::string();
        self->known.erase(path);
        self->known.insert(to);
        self->answer("renamed", path, &to);
        self->removeTree(path);
        if (self->recursive && self->folder && self->isRealFolder(to)) self->addTree(to);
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
    std::lock_guard lock(mutex_);
    watches.swap(watches_);
  }
  if (watches.empty()) return;
  // The page is gone: monitors stop, the calls get no more answers. The
  // watches themselves go on a later turn of the loop, since this may run
  // inside one of their own callbacks (an answer that let go of the plugin).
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
                              bool recursive) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return file_api_error::fileNotFound(*call, "file://" + path);
    return file_api_error::operationFailed(*call, foundation::posixError("stat", path, errno).description());
  }
  auto watch = std::make_shared<FileWatch>();
  watch->call = call;
  watch->root = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  watch->recursive = recursive;
  watch->folder = S_ISDIR(info.st_mode);
  {
    std::lock_guard lock(mutex_);
    if (watches_.contains(key)) return file_api_error::invalidInput(*call);
    watches_[key] = watch;
  }
  bool started = false;
  WatchLoop::shared().run([&] {
    if (watch->recursive && watch->folder)
      watch->addTree("");
    else
      watch->add("");
    started = !watch->monitors.empty();
    if (started) {
      call->setKeepAlive(true);
      call->resolve(ScriptObject{{"kind", "ready"}, {"path", ""}});
    }
  });
  if (started) return;
  {
    std::lock_guard lock(mutex_);
    watches_.erase(key);
  }
  file_api_error::operationFailed(*call, "the file monitor could not be set up for '" + path + "'");
}

bool FileWatchRegistry::stop(const std::string& key) {
  std::shared_ptr<FileWatch> watch;
  {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(key);
    if (it == watches_.end()) return false;
    watch = it->second;
    watches_.erase(it);
  }
  WatchLoop::shared().run([&] {
    watch->end();
    watch->call->setKeepAlive(false);
    watch->call->resolve();
  });
  return true;
}

size_t FileWatchRegistry::count() {
  std::lock_guard lock(mutex_);
  return watches_.size();
}
