// The one thread that answers watch calls with their changes, and what each
// watch has waiting for the page. It sends a change only while the page has
// taken in what it was sent (its unread bytes below the watch's bound), so
// changes wait, merged, in their outbox rather than in a pipe or a web view,
// and stopping a watch waits for at most one answer under way. The file
// monitors' queue never waits for the page. Shared by every watch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/watch_event_queue.h"

// The poster's lock: it guards the poster and every outbox.
extern dispatch::Mutex watchPosterMutex;

// What one watch has for the page: its changes waiting while the page is
// behind.
struct Outbox {
  Outbox(PluginCallRef watchCall, size_t maxWaiting, size_t pageBacklogBytes)
      : call(std::move(watchCall)), backlogBytes(pageBacklogBytes), queue(maxWaiting) {}
  const PluginCallRef call;
  const size_t backlogBytes;
  WatchEventQueue queue GUARDED_BY(watchPosterMutex);
  bool open GUARDED_BY(watchPosterMutex) = false;    // "ready" has gone: changes may follow
  bool busy GUARDED_BY(watchPosterMutex) = false;    // an answer of it going out now
  bool closed GUARDED_BY(watchPosterMutex) = false;  // stopped: nothing more goes
  bool behind GUARDED_BY(watchPosterMutex) = false;  // the page was found behind, and has not caught up
};

class WatchPoster {
 public:
  static WatchPoster& shared();
  void add(const std::shared_ptr<Outbox>& box) EXCLUDES(watchPosterMutex);
  void push(Outbox& box, WatchEvent event) EXCLUDES(watchPosterMutex);
  // What waits for `box`, once it satisfies `match` or `limit` passed.
  std::vector<WatchEvent> waitForWaiting(Outbox& box, const std::function<bool(const std::vector<WatchEvent>&)>& match,
                                         std::chrono::milliseconds limit) EXCLUDES(watchPosterMutex);
  // Changes may go out for `box` from now on.
  void open(Outbox& box) EXCLUDES(watchPosterMutex);
  // Nothing more goes out for `box`; returns once no answer of it is under
  // way (unless called from an answer of this thread).
  void close(Outbox& box) EXCLUDES(watchPosterMutex);

 private:
  WatchPoster();
  void run() EXCLUDES(watchPosterMutex);
  std::condition_variable wake_, idle_, pushed_;
  std::list<std::shared_ptr<Outbox>> boxes_ GUARDED_BY(watchPosterMutex);
  std::thread::id thread_;
  bool polling_ GUARDED_BY(watchPosterMutex) = false;  // the poster waits for a page behind, on a beat
};
