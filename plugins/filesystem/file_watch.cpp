#include "plugins/filesystem/file_watch.h"

#include <cerrno>
#include <utility>

#include "platform/dispatch/background_queue.h"
#include "platform/dispatch/mutex.h"
#include "plugins/filesystem/file_api_methods.h"
#include "plugins/filesystem/filesystem_error.h"
#include "plugins/filesystem/watch_poster.h"
#include "plugins/filesystem/watch_target.h"
#include "plugins/filesystem/watched_tree.h"

std::string watchKey(const ScriptObject& callbackId) {
  return callbackId.is_string() ? callbackId.get<std::string>()
                                : callbackId.dump(-1, ' ', false, ScriptObject::error_handler_t::replace);
}

FileWatchRegistry::~FileWatchRegistry() {
  std::map<std::string, std::shared_ptr<WatchedTree>> watches;
  {
    dispatch::MutexLock lock(entries_->mutex);
    watches.swap(entries_->watches);
  }
  if (watches.empty()) return;
  // The page is gone: the calls get no more answers, and monitors stop. The
  // watches themselves go on a later turn of the loop, since this may run
  // inside one of their own callbacks (an answer that let go of the plugin).
  for (auto& [_, watch] : watches) WatchPoster::shared().close(*watch->outbox);
  auto* doomed = new std::map<std::string, std::shared_ptr<WatchedTree>>(std::move(watches));
  dispatch::syncOn(watchQueue(), [doomed] {
    for (auto& [_, watch] : *doomed) {
      watch->onLoop.check("FileWatchRegistry::~FileWatchRegistry");
      watch->end();
    }
    watchQueue().async([doomed] { delete doomed; });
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
  auto watch = std::make_shared<WatchedTree>();
  watch->call = call;
  watch->root = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  watch->name = target->name;
  watch->recursive = recursive;
  watch->folder = target->name.empty();
  watch->limits = limits_;
  watch->outbox = std::make_shared<Outbox>(call, limits_.maxWaiting, limits_.pageBacklogBytes);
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
    std::optional<std::string> refusal;
    dispatch::syncOn(watchQueue(), [&] {
      watch->onLoop.check("FileWatchRegistry::start");
      // A stop, or the registry's end, came before the set-up.
      if ((endedFirst = watch->stopped)) return;
      started = watch->setUp(*opened);
      if (!started) refusal = watch->refusal();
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
    if (refusal) return file_api_error::operationFailed(*call, *refusal);
    file_api_error::operationFailed(*call, "the file monitor could not be set up for '" + path + "'");
  });
}

bool FileWatchRegistry::stop(const std::string& key) {
  std::shared_ptr<WatchedTree> watch;
  {
    dispatch::MutexLock lock(entries_->mutex);
    auto it = entries_->watches.find(key);
    if (it == entries_->watches.end()) return false;
    watch = it->second;
    entries_->watches.erase(it);
  }
  dispatch::MutexLock started(watch->lifecycle);
  dispatch::syncOn(watchQueue(), [&] {
    watch->onLoop.check("FileWatchRegistry::stop");
    watch->end();
  });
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
  std::shared_ptr<WatchedTree> watch;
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
