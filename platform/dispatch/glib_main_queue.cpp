#include "platform/dispatch/glib_main_queue.h"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"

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
dispatch::Mutex handOff;
void passHandOff() { dispatch::MutexLock lock(handOff); }

gboolean runPending(gpointer data) {
  passHandOff();
  auto* p = static_cast<Pending*>(data);
  if (!p->cancelled || !p->cancelled->load()) runTaskGuarded(p->task, "main");
  return G_SOURCE_REMOVE;
}

void freePending(gpointer data) { delete static_cast<Pending*>(data); }

// The tasks for the default context, in the order they were queued, behind
// one source that stays attached: queuing a task allocates no source, and
// wakes the loop only when it is blocked in poll. Every main queue on the
// default context shares it. Never destroyed: tasks may be queued while the
// process exits.
struct DefaultTasks {
  dispatch::Mutex mutex;
  std::deque<Task> tasks GUARDED_BY(mutex);
  std::atomic<size_t> count{0};
  bool blocking GUARDED_BY(mutex) = false;
  GMainContext* context = nullptr;
  GPollFunc blockingPoll = nullptr;

  static DefaultTasks& shared() {
    static DefaultTasks* tasks = new DefaultTasks();
    return *tasks;
  }
  DefaultTasks();
};

struct TaskSource {
  GSource base;
};

gboolean taskPrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return DefaultTasks::shared().count.load(std::memory_order_acquire) > 0;
}

gboolean taskCheck(GSource*) { return DefaultTasks::shared().count.load(std::memory_order_acquire) > 0; }

gboolean taskDispatch(GSource*, GSourceFunc, gpointer) {
  auto& d = DefaultTasks::shared();
  // The tasks queued so far; later ones wait for the next turn of the loop,
  // so they cannot starve its other sources. One at a time: a task that runs
  // a nested loop lets the next ones run there, in order.
  size_t due = d.count.load(std::memory_order_acquire);
  for (; due > 0; --due) {
    Task task;
    {
      dispatch::MutexLock lock(d.mutex);
      if (d.tasks.empty()) break;
      task = std::move(d.tasks.front());
      d.tasks.pop_front();
      d.count.store(d.tasks.size(), std::memory_order_release);
    }
    runTaskGuarded(task, "main");
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs taskFuncs = {taskPrepare, taskCheck, taskDispatch, nullptr, nullptr, nullptr};

// The answer to work this thread just handed to a serial queue usually comes
// within microseconds, and waking a thread blocked in poll costs 50-200 µs on
// a busy machine: while such work is out, look for its answer (and poll the
// descriptors without blocking) for a short while before blocking.
gint pollLookingForAnswers(GPollFD* fds, guint count, gint timeout) {
  auto& d = DefaultTasks::shared();
  if (timeout != 0 && d.count.load(std::memory_order_acquire) == 0 && awaitedTasks() > 0) {
    constexpr auto kLook = std::chrono::microseconds(500);
    auto until = std::chrono::steady_clock::now() + kLook;
    if (timeout > 0) until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout));
    for (unsigned turn = 1;; ++turn) {
      if (d.count.load(std::memory_order_acquire) > 0) return d.blockingPoll(fds, count, 0);
      if (awaitedTasks() == 0) break;
      if (turn % 32 == 0) {
        std::this_thread::yield();
        gint ready = d.blockingPoll(fds, count, 0);
        if (ready != 0) return ready;
        if (std::chrono::steady_clock::now() >= until) break;
      }
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  if (timeout != 0) {
    dispatch::MutexLock lock(d.mutex);
    if (!d.tasks.empty())
      timeout = 0;
    else
      d.blocking = true;
  }
  gint ready = d.blockingPoll(fds, count, timeout);
  if (timeout != 0) {
    dispatch::MutexLock lock(d.mutex);
    d.blocking = false;
  }
  return ready;
}

DefaultTasks::DefaultTasks() : context(g_main_context_default()) {
  blockingPoll = g_main_context_get_poll_func(context);
  if (!blockingPoll) blockingPoll = g_poll;
  g_main_context_set_poll_func(context, pollLookingForAnswers);
  GSource* source = g_source_new(&taskFuncs, sizeof(TaskSource));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, context);
  g_source_unref(source);
}
}  // namespace

GLibMainQueue::GLibMainQueue() : thread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
  DefaultTasks::shared();
  setAwaitsAnswersOnThisThread(true);
}

GLibMainQueue::~GLibMainQueue() { g_main_loop_unref(static_cast<GMainLoop*>(loop_)); }

void GLibMainQueue::async(Task task) {
  auto& d = DefaultTasks::shared();
  bool wake;
  {
    dispatch::MutexLock lock(d.mutex);
    d.tasks.push_back(std::move(task));
    d.count.store(d.tasks.size(), std::memory_order_release);
    wake = d.blocking;
  }
  // A loop that is not blocked sees the task before it next blocks; one that
  // polls some other way than ours is woken every time.
  if (wake || g_main_context_get_poll_func(d.context) != pollLookingForAnswers) g_main_context_wakeup(d.context);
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

void GLibMainQueue::runAnswersDueSoon() {
  auto& d = DefaultTasks::shared();
  if (awaitedTasks() == 0) return;
  constexpr auto kLook = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kLook;
  for (unsigned turn = 1; awaitedTasks() > 0; ++turn) {
    if (turn % 32 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (d.count.load(std::memory_order_acquire) > 0) taskDispatch(nullptr, nullptr, nullptr);
}

bool GLibMainQueue::isCurrent() const { return thread_ == std::this_thread::get_id(); }

Clock& GLibMainQueue::clock() const { return *realClock(); }

void GLibMainQueue::bindToCurrentThread() {
  thread_ = std::this_thread::get_id();
  setAwaitsAnswersOnThisThread(true);
}

void GLibMainQueue::run() {
  bindToCurrentThread();
  g_main_loop_run(static_cast<GMainLoop*>(loop_));
}

void GLibMainQueue::quit() { g_main_loop_quit(static_cast<GMainLoop*>(loop_)); }

}  // namespace dispatch
