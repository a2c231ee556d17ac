/*
 * Runs tasks on a dedicated thread that iterates a private GLib context. Immediate tasks go into a
 * locked deque with an atomic count beside it; one permanent source reads that count to decide
 * whether it is ready, then runs what is queued. Delayed tasks bypass the deque, each with a
 * timeout source of its own. Stopping sets a flag and wakes the context, so a blocked iteration
 * returns and sees it.
 */
#include "platform/dispatch/glib_context_queue.h"

#include <glib.h>

#include <cmath>
#include <future>
#include <memory>

namespace dispatch {

// The queue's tasks, behind one source that stays attached to its context.
struct GLibContextTasks {
  // Has to stay first: GLib allocates the whole struct but hands back a GSource pointer, which the
  // callbacks cast to this type.
  GSource base;
  GLibContextQueue* queue;

  // Sets no time limit on the poll, because async wakes the context itself. Returning true makes
  // the source ready without waiting.
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<GLibContextTasks*>(source)->queue->count_.load(std::memory_order_acquire) > 0;
  }
  // Asked again after the poll, to catch tasks queued while the thread was blocked.
  static gboolean check(GSource* source) {
    return reinterpret_cast<GLibContextTasks*>(source)->queue->count_.load(std::memory_order_acquire) > 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<GLibContextTasks*>(source)->queue->runQueued();
    return G_SOURCE_CONTINUE;
  }
};

namespace {
GSourceFuncs taskFuncs = {
    GLibContextTasks::prepare, GLibContextTasks::check, GLibContextTasks::dispatch, nullptr, nullptr, nullptr};

struct Delayed {
  Task task;
  std::shared_ptr<std::atomic<bool>> cancelled;
  const char* label;
};

// GLib hands a delayed task's source to the queue's thread under locks the
// thread sanitizer cannot see; passing through this lock on both sides, before
// the task is touched, shows it. One for every queue: it is never held long.
constinit dispatch::Mutex delayedHandOff;
}  // namespace

GLibContextQueue::GLibContextQueue(std::string label) : label_(std::move(label)), context_(g_main_context_new()) {
  GSource* source = g_source_new(&taskFuncs, sizeof(GLibContextTasks));
  reinterpret_cast<GLibContextTasks*>(source)->queue = this;
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_attach(source, context_);
  // The context holds its own reference once the source is attached, so the source lives until the
  // context goes.
  g_source_unref(source);
  std::promise<void> started;
  // Started in the body because threadId_ is declared after thread_: started from the initializer
  // list, the thread could store its id before that member is initialized.
  thread_ = std::thread([this, &started] {
    threadId_.store(std::this_thread::get_id());
    started.set_value();
    loop();
  });
  started.get_future().wait();
}

GLibContextQueue::~GLibContextQueue() {
  // Set before the wake-up, so the iteration that returns finds the flag. GLib remembers a wake-up
  // sent before the poll begins, so it is not lost.
  stop_.store(true);
  g_main_context_wakeup(context_);
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
  // Sources still attached (delayed tasks) are destroyed with the context.
  g_main_context_unref(context_);
}

void GLibContextQueue::loop() {
  g_main_context_push_thread_default(context_);
  while (!stop_.load()) g_main_context_iteration(context_, TRUE);
  g_main_context_pop_thread_default(context_);
}

void GLibContextQueue::runQueued() {
  // The count is taken once. With 3 tasks queued, if the first queues a fourth, this call runs 3
  // and leaves count_ at 1, so the source is ready again on the next iteration.
  for (size_t due = count_.load(std::memory_order_acquire); due > 0 && !stop_.load(); --due) {
    Task task;
    {
      dispatch::MutexLock lock(mutex_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      count_.store(tasks_.size(), std::memory_order_release);
    }
    // Runs without the lock, so a task may queue more work here without deadlocking.
    runTaskGuarded(task, label_.c_str());
  }
}

void GLibContextQueue::async(Task task) {
  {
    dispatch::MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    count_.store(tasks_.size(), std::memory_order_release);
  }
  g_main_context_wakeup(context_);
}

TaskHandle GLibContextQueue::asyncAfter(double seconds, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // Owned by the source: its destroy callback frees this both after the timer fires and when the
  // context is destroyed first. The label points into label_, which outlives the context.
  auto* delayed = new Delayed{std::move(task), cancelled, label_.c_str()};
  double ms = std::isfinite(seconds) && seconds > 0 ? seconds * 1000.0 : 0.0;
  // Keeps the value within guint, which ends near 4.29e9: 2,000,000 seconds would be 2e9 ms and is
  // cut to 1e9, about 11.6 days.
  if (ms > 1e9) ms = 1e9;
  GSource* source = g_timeout_source_new(static_cast<guint>(std::llround(ms)));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        { dispatch::MutexLock lock(delayedHandOff); }
        auto* d = static_cast<Delayed*>(data);
        // The flag is read when the timer fires, so a cancelled task keeps its source and its
        // captures until then.
        if (!d->cancelled->load()) runTaskGuarded(d->task, d->label);
        return G_SOURCE_REMOVE;
      },
      delayed, [](gpointer data) { delete static_cast<Delayed*>(data); });
  {
    dispatch::MutexLock lock(delayedHandOff);
    g_source_attach(source, context_);
  }
  g_source_unref(source);
  return TaskHandle(cancelled);
}

bool GLibContextQueue::isCurrent() const { return threadId_.load() == std::this_thread::get_id(); }

Clock& GLibContextQueue::clock() const { return *realClock(); }

}  // namespace dispatch
