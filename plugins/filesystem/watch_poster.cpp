/*
 * Sends the waiting changes of the watches to the page from one detached thread. A pushed change
 * lands in its outbox's queue; the thread's loop takes one at a time from each open outbox whose
 * page has room, answers the call outside the lock, and starts over until a pass sends nothing.
 * Opening an outbox lets its changes out, and closing it drops those still waiting.
 */
#include "plugins/filesystem/watch_poster.h"

#include <future>

#include "platform/foundation/log.h"

constinit dispatch::Mutex watchPosterMutex;

WatchPoster& WatchPoster::shared() {
  // Never deleted, since the detached thread uses it for as long as the process runs.
  static WatchPoster* poster = new WatchPoster();
  return *poster;
}

WatchPoster::WatchPoster() {
  std::promise<std::thread::id> started;
  std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    run();
  }).detach();
  // Waits for the id, so `thread_` is set before close() can compare with it.
  thread_ = started.get_future().get();
}

void WatchPoster::add(const std::shared_ptr<Outbox>& box) {
  dispatch::MutexLock lock(watchPosterMutex);
  boxes_.push_back(box);
}

void WatchPoster::push(Outbox& box, WatchEvent event) {
  dispatch::MutexLock lock(watchPosterMutex);
  if (box.closed) return;
  // Merged from the moment the page is behind, as it is now or was last seen.
  box.behind = box.behind || box.call->pageUnreadBytes() > box.backlogBytes;
  box.queue.push(std::move(event), box.behind);
  // A page behind is asked again on the poster's own beat, if it keeps one.
  if (!box.behind || !polling_) wake_.notify_one();
  pushed_.notify_all();
}

std::vector<WatchEvent> WatchPoster::waitForWaiting(Outbox& box,
                                                    const std::function<bool(const std::vector<WatchEvent>&)>& match,
                                                    std::chrono::milliseconds limit) {
  dispatch::MutexLock lock(watchPosterMutex);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A timeout ends the wait without a match, and the caller gets whatever waits then.
  while (!match(box.queue.snapshot()))
    if (lock.waitUntil(pushed_, deadline) == std::cv_status::timeout) break;
  return box.queue.snapshot();
}

void WatchPoster::open(Outbox& box) {
  dispatch::MutexLock lock(watchPosterMutex);
  box.open = true;
  wake_.notify_one();
}

void WatchPoster::close(Outbox& box) {
  dispatch::MutexLock lock(watchPosterMutex);
  box.closed = true;
  box.queue.clear();
  // On the poster's own thread this wait would never end: run() clears `busy` only after the
  // answer returns.
  if (std::this_thread::get_id() != thread_)
    while (!(!box.busy)) lock.wait(idle_);
}

void WatchPoster::run() {
  dispatch::MutexLock lock(watchPosterMutex);
  for (;;) {
    bool sent = false, behind = false;
    for (auto it = boxes_.begin(); it != boxes_.end();) {
      // A counted copy keeps the outbox alive while the lock is released below.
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
    // A wake-up sent while the lock was released found nobody waiting, so the boxes are looked at
    // again before any sleep.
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
