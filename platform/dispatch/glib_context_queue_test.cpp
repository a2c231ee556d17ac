/*
 * Checks the GLib queue through a table of small scenarios and one shutdown test. Each scenario
 * gets a fresh queue and log, acts on the queue, then waits for a marker task before the logged
 * lines are compared, order included. Scenarios that use timers or other sources wait for those
 * themselves, because the marker only follows tasks queued with async.
 */
#include "platform/dispatch/glib_context_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/mutex.h"

namespace {

// What ran, in order, as the queue's tasks saw it.
struct Log {
  dispatch::Mutex mutex;
  std::vector<std::string> lines GUARDED_BY(mutex);
  void add(std::string line) {
    dispatch::MutexLock lock(mutex);
    lines.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> taken() {
    dispatch::MutexLock lock(mutex);
    return lines;
  }
};

// Waits until everything queued on `queue` before it has run.
void settle(dispatch::GLibContextQueue& queue) {
  std::promise<void> done;
  queue.async([&] { done.set_value(); });
  done.get_future().wait();
}

struct Case {
  const char* name;
  std::function<void(dispatch::GLibContextQueue&, Log&)> act;
  std::vector<std::string> expected;
};

TEST(GLibContextQueueTest, RunsItsWorkOnItsOwnThreadAndContext) {
  const std::vector<Case> cases = {
      {"tasks from another thread run on the queue, in order",
       [](dispatch::GLibContextQueue& q, Log& log) {
         std::thread poster([&] {
           // A task that ran on another thread would log \"0 off\" instead of \"0\", so the
           // expected lines check the thread as well as the order.
           for (int i = 0; i < 3; ++i) q.async([&, i] { log.add(std::to_string(i) + (q.isCurrent() ? "" : " off")); });
         });
         // Joined first, so all three tasks are queued ahead of the marker that settle adds.
         poster.join();
         EXPECT_FALSE(q.isCurrent());
       },
       {"0", "1", "2"}},
      {"a source attached to the thread-default context fires on the queue",
       [](dispatch::GLibContextQueue& q, Log& log) {
         std::promise<void> fired;
         q.async([&] {
           // Null would mean that no context was pushed on this thread, so it is logged as the
           // default one.
           GMainContext* own = g_main_context_get_thread_default();
           log.add(own && own != g_main_context_default() ? "own context" : "default context");
           GSource* idle = g_idle_source_new();
           g_source_set_callback(
               idle,
               [](gpointer data) -> gboolean {
                 static_cast<std::promise<void>*>(data)->set_value();
                 return G_SOURCE_REMOVE;
               },
               &fired, nullptr);
           g_source_attach(idle, own);
           g_source_unref(idle);
         });
         // The test thread only waits and runs no loop, so the callback has to come from the
         // queue's thread. The wait also keeps the promise alive until the callback has used it.
         fired.get_future().wait();
         q.async([&] { log.add("after"); });
       },
       {"own context", "after"}},
      {"a delayed task due with queued ones runs after them; a cancelled one never",
       [](dispatch::GLibContextQueue& q, Log& log) {
         std::promise<void> due;
         // Queued from a task, so that all three wait for the same turn.
         dispatch::syncOn(q, [&] {
           q.asyncAfter(0, [&] {
             log.add("due");
             due.set_value();
           });
           // Cancelled in time for certain: this code occupies the queue's thread, so no timer can
           // fire before it returns.
           q.asyncAfter(0, [&] { log.add("cancelled"); }).cancel();
           // Queued last but runs first: the task source and the timers have equal priority, and
           // GLib dispatches equal ones in the order they were attached. The task source was
           // attached in the constructor.
           q.async([&] { log.add("queued"); });
         });
         due.get_future().wait();
       },
       {"queued", "due"}},
      {"a task that throws is skipped and the queue goes on",
       [](dispatch::GLibContextQueue& q, Log& log) {
         q.async([] { throw std::runtime_error("planted"); });
         q.async([&] { log.add("next"); });
       },
       {"next"}},
      {"syncOn waits from outside and runs inline on the queue",
       [](dispatch::GLibContextQueue& q, Log& log) {
         dispatch::syncOn(q, [&] {
           log.add("outer");
           // Already on the queue, so it runs at once, between the two outer lines. Queuing and
           // waiting here would block the thread that has to run it.
           dispatch::syncOn(q, [&] { log.add("inline"); });
           log.add("outer end");
         });
       },
       {"outer", "inline", "outer end"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dispatch::GLibContextQueue queue("test.context");
    Log log;
    c.act(queue, log);
    // The log is destroyed before the queue, so the tasks that write to it have to be done by now.
    settle(queue);
    EXPECT_EQ(log.taken(), c.expected);
  }
}

// Its end does not wait for work still queued or delayed; what it dropped
// is freed (the address sanitizer holds that).
TEST(GLibContextQueueTest, EndsWithoutRunningWhatIsStillDelayed) {
  // Outlives the queue, whose thread may write to it until the destructor has joined.
  Log log;
  {
    dispatch::GLibContextQueue queue("test.context");
    for (int i = 0; i < 100; ++i) queue.async([&] { log.add("queued"); });
    queue.asyncAfter(3600, [&] { log.add("delayed"); });
  }
  // How many of the 100 ran depends on timing, from none to all, so the check is only that the
  // delayed line is absent.
  for (const auto& line : log.taken()) EXPECT_EQ(line, "queued");
}

}  // namespace
