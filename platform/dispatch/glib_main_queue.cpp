#include "platform/dispatch/glib_main_queue.h"

#include <glib.h>

#include <cmath>
#include <mutex>

namespace dispatch {

namespace {
struct Pending {
  Task task;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// GLib hands an attached source to the main thread under its own futex-based
// locks, which the thread sanitizer cannot see. Passing through this lock on
// both sides makes each task's hand-off visible to it; it is never contended
// for long, so it costs next to nothing.
std::mutex handOff;
void passHandOff() { std::lock_guard lock(handOff); }

gboolean runPending(gpointer data) {
  passHandOff();
  auto* p = static_cast<Pending*>(data);
  if (!p->cancelled || !p->cancelled->load()) runTaskGuarded(p->task, "main");
  return G_SOURCE_REMOVE;
}

void freePending(gpointer data) { delete static_cast<Pending*>(data); }
}  // namespace

GLibMainQueue::GLibMainQueue()
    : thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibMainQueue::~GLibMainQueue() { g_main_loop_unref(static_cast<GMainLoop*>(loop_)); }

void GLibMainQueue::async(Task task) {
  auto* p = new Pending{std::move(task), nullptr};
  // An idle source at default priority: never runs inline, FIFO with its peers.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPending, p, freePending);
  passHandOff();
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

TaskHandle GLibMainQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto* p = new Pending{std::move(task), cancelled};
  double ms = std::isfinite(seconds) && seconds > 0 ? seconds * 1000.0 : 0.0;
  if (ms > 1e9) ms = 1e9;
  GSource* source = g_timeout_source_new(static_cast<guint>(std::llround(ms)));
  g_source_set_callback(source, runPending, p, freePending);
  passHandOff();
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return TaskHandle(cancelled);
}

bool GLibMainQueue::isCurrent() const { return thread_ == std::this_thread::get_id(); }

Clock& GLibMainQueue::clock() const { return *realClock(); }

void GLibMainQueue::run() {
  thread_ = std::this_thread::get_id();
  g_main_loop_run(static_cast<GMainLoop*>(loop_));
}

void GLibMainQueue::quit() { g_main_loop_quit(static_cast<GMainLoop*>(loop_)); }

}  // namespace dispatch
