#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "platform/dispatch/timer.h"

namespace {

// Installs the manual queue as the process-wide main queue, because Timer and performAfterDelay()
// reach their queue through mainQueue() and not through a parameter. The earlier queue is saved
// before the install and put back in TearDown, so later tests don't inherit this one.
class VirtualQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue->bindToCurrentThread();
    previous = dispatch::mainQueuePtr();
    dispatch::installMainQueue(queue);
  }
  void TearDown() override { dispatch::installMainQueue(previous); }
  // Must stay declared before queue, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<dispatch::VirtualClock> clock = std::make_shared<dispatch::VirtualClock>();
  std::shared_ptr<dispatch::ManualQueue> queue = std::make_shared<dispatch::ManualQueue>(clock);
  std::shared_ptr<dispatch::DispatchQueue> previous;
  std::vector<std::string> log;
};

TEST_F(VirtualQueueTest, DelayedTasksRunOnlyWhenTheClockGetsThereInTimeOrder) {
  queue->asyncAfter(0.2, [&] { log.push_back("b@0.2"); });
  queue->asyncAfter(0.1, [&] { log.push_back("a@0.1"); });
  queue->async([&] { log.push_back("now"); });
  queue->drain();
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  // 0.15 lies between the two due times, so only the 0.1 task runs, and the clock ends at 0.15
  // rather than at the last due time.
  queue->advanceBy(0.15);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "a@0.1"}));
  EXPECT_DOUBLE_EQ(clock->now(), 0.15);
  queue->advanceBy(1);
  EXPECT_EQ(log.back(), "b@0.2");
}

// One advance covers both tasks: the first runs with the clock at 0.1 and schedules the second for
// 0.1 + 0.1 = 0.2, still inside the 0.5. If the clock jumped straight to 0.5, the first would log
// 0.5 and the second would not be due until 0.6.
TEST_F(VirtualQueueTest, TasksScheduledByDueTasksSeeTheirOwnTime) {
  queue->asyncAfter(0.1, [&] {
    log.push_back("first@" + std::to_string(clock->now()));
    queue->asyncAfter(0.1, [&] { log.push_back("second@" + std::to_string(clock->now())); });
  });
  queue->advanceBy(0.5);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "first@" + std::to_string(0.1));
  EXPECT_EQ(log[1], "second@" + std::to_string(0.2));
}

TEST_F(VirtualQueueTest, CancelledTasksNeverRun) {
  auto handle = queue->asyncAfter(0.1, [&] { log.push_back("x"); });
  handle.cancel();
  handle.cancel();
  queue->advanceBy(1);
  EXPECT_TRUE(log.empty());
}

TEST_F(VirtualQueueTest, TimersRepeatUntilInvalidated) {
  int fired = 0;
  auto timer = dispatch::Timer::scheduled(0.1, true, [&](dispatch::Timer& t) {
    // The third firing, at about 0.3, ends the timer from inside its own block; the rest of the
    // second would have room for several more firings.
    if (++fired == 3) t.invalidate();
  });
  queue->advanceBy(1);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer->isValid());
  int once = 0;
  auto single = dispatch::Timer::scheduled(0, false, [&](dispatch::Timer&) { ++once; });
  queue->advanceBy(1);
  EXPECT_EQ(once, 1);
}

// The address of each counter serves as its target key. Both requests for a go with one cancel,
// while the one for b, due at the same 0.1, still runs.
TEST_F(VirtualQueueTest, CancelPreviousPerformRequestsDropsOnlyThatTarget) {
  int a = 0, b = 0;
  dispatch::performAfterDelay(&a, 0.1, [&] { ++a; });
  dispatch::performAfterDelay(&a, 0.2, [&] { ++a; });
  dispatch::performAfterDelay(&b, 0.1, [&] { ++b; });
  dispatch::cancelPreviousPerformRequests(&a);
  queue->advanceBy(1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(SerialQueue, RunsInOrderOffTheCallingThread) {
  dispatch::SerialQueue queue("test");
  std::vector<int> order;
  std::atomic<bool> offThread{true};
  auto caller = std::this_thread::get_id();
  for (int i = 0; i < 100; ++i)
    queue.async([&, i] {
      order.push_back(i);
      if (std::this_thread::get_id() == caller) offThread = false;
    });
  // The vector has no lock, so it is read only after flush() has seen all the tasks through. The
  // wait also matters for lifetime: order and offThread are declared after the queue and are
  // destroyed before it.
  queue.flush();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(offThread);
}

TEST(SerialQueue, IdleHandlerRunsAfterTheLastQueuedTaskAndInFlush) {
  std::vector<std::string> log;  // touched on the queue's thread only; outlives it
  dispatch::SerialQueue queue("test.idle");
  queue.setIdleHandler([&] { log.push_back("idle"); });
  queue.async([&] { log.push_back("first"); });
  queue.async([&] { log.push_back(dispatch::SerialQueue::currentFlushesWhenIdle() ? "flagged" : "unflagged"); });
  EXPECT_FALSE(dispatch::SerialQueue::currentFlushesWhenIdle());
  queue.flush();
  std::vector<std::string> seen;
  // Copies the log on the queue's thread, the only one that may touch it, and checks the copy
  // here.
  dispatch::syncOn(queue, [&] { seen = log; });
  // Whatever batches formed, the handler ran after the last task before
  // flush returned.
  auto last = std::find(seen.begin(), seen.end(), "flagged");
  ASSERT_NE(last, seen.end());
  EXPECT_LT(std::find(seen.begin(), seen.end(), "first"), last);
  // The search starts at the last task, so an idle run before it can't satisfy the check.
  EXPECT_NE(std::find(last, seen.end(), "idle"), seen.end());
}

// A main loop looks for the answers of what it handed off while such work is
// out; work queued from other threads does not count.
TEST(SerialQueue, WorkQueuedFromAThreadThatAwaitsAnswersCountsUntilItHasRun) {
  // The mark belongs to the thread, so it is cleared first in case something run earlier on this
  // thread left it set.
  dispatch::setAwaitsAnswersOnThisThread(false);
  dispatch::SerialQueue queue("test.awaited");
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the queue's thread until release is set, which keeps the tasks queued below from running
  // before they are counted.
  queue.async([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  EXPECT_EQ(dispatch::awaitedTasks(), 0u);
  dispatch::setAwaitsAnswersOnThisThread(true);
  queue.async([] {});
  // The count has to drop for a task that throws as well, or it would stay above zero after the
  // flush.
  queue.async([] { throw std::runtime_error("a failed call"); });
  // Clearing the mark doesn't change the count, which still reads 2: what matters is the mark at
  // the moment a task was queued.
  dispatch::setAwaitsAnswersOnThisThread(false);
  EXPECT_EQ(dispatch::awaitedTasks(), 2u);
  release.set_value();
  queue.flush();
  EXPECT_EQ(dispatch::awaitedTasks(), 0u);
}

// A task running many pieces of work asks for the handler before its last
// piece; it runs then only when no other task waits behind.
TEST(SerialQueue, IdleHandlerRunsWithinATaskOnlyWhenNothingElseIsQueued) {
  std::vector<std::string> log;  // touched on the queue's thread only; outlives it
  dispatch::SerialQueue queue("test.idle.within");
  queue.setIdleHandler([&] { log.push_back("idle"); });
  std::promise<void> secondQueued, secondDone;
  auto ready = secondQueued.get_future().share();
  queue.async([&, ready] {
    // Waits until the second task is queued, so the request below always finds work behind it and
    // does nothing. Without the wait the first task could be alone in the queue, and its request
    // would add an extra idle entry.
    ready.wait();
    log.push_back("first");
    queue.runIdleHandlerIfIdle();
  });
  queue.async([&] {
    log.push_back("second");
    queue.runIdleHandlerIfIdle();
    log.push_back("end");
    secondDone.set_value();
  });
  secondQueued.set_value();
  // Nothing more is queued until both have run.
  secondDone.get_future().wait();
  queue.flush();
  std::vector<std::string> seen;
  dispatch::syncOn(queue, [&] { seen = log; });
  auto at = [&](const char* what) { return std::find(seen.begin(), seen.end(), what); };
  ASSERT_LT(at("first"), at("second"));
  ASSERT_LT(at("second"), at("end"));
  // Between the tasks only the run before the last queued one; within the
  // second, the one it asked for.
  EXPECT_EQ(std::count(at("first"), at("second"), "idle"), 1);
  EXPECT_EQ(std::count(at("second"), at("end"), "idle"), 1);
}

// A read source: input on the descriptor runs the source's task on the
// queue's own thread, once per arm, while tasks and delayed tasks keep
// running as before.
TEST(SerialQueue, AReadSourceRunsOnTheQueueOncePerArm) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  dispatch::SerialQueue queue("test.source");
  std::thread::id queueThread;
  dispatch::syncOn(queue, [&] { queueThread = std::this_thread::get_id(); });
  std::mutex m;
  std::vector<std::string> seen;  // guarded by m
  std::promise<void> first, second;
  queue.setReadSource(fds[0], [&] {
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    EXPECT_EQ(std::this_thread::get_id(), queueThread);
    std::lock_guard lock(m);
    seen.emplace_back(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (seen.size() == 1) first.set_value();
    if (seen.size() == 2) second.set_value();
  });
  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  first.get_future().wait();
  // Not armed again: input waits, and the queue still runs tasks and
  // delayed tasks.
  ASSERT_EQ(::write(fds[1], "b", 1), 1);
  std::promise<void> ran, ranLater;
  queue.async([&] { ran.set_value(); });
  ran.get_future().wait();
  queue.asyncAfter(0.001, [&] { ranLater.set_value(); });
  ranLater.get_future().wait();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
  }
  queue.armReadSource();
  second.get_future().wait();
  queue.setReadSource(-1, nullptr);
  queue.flush();
  {
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SyncOn, RunsInlineWhenAlreadyOnTheQueue) {
  dispatch::SerialQueue queue("test");
  int depth = 0;
  // The inner call is already on the queue's thread; if it queued its task and waited, it would
  // block the very thread that had to run it.
  dispatch::syncOn(queue, [&] { dispatch::syncOn(queue, [&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
}

// A task that throws is logged and skipped; the queue and the tasks after it go on.
TEST_F(VirtualQueueTest, ATaskThatThrowsDoesNotStopTheQueue) {
  queue->async([] { throw std::runtime_error("bad stored value"); });
  queue->async([this] { log.push_back("after"); });
  // Throws an int, so catching only std::exception would not be enough to keep the queue going.
  queue->asyncAfter(1, [] { throw 42; });
  queue->asyncAfter(2, [this] { log.push_back("later"); });
  queue->drain();
  // Moves the clock without running anything, so both delayed tasks, due at 1 and 2, are overdue
  // when drain() runs them in time order.
  clock->advance(3);
  queue->drain();
  EXPECT_EQ(log, (std::vector<std::string>{"after", "later"}));
}

TEST(SerialQueue, ATaskThatThrowsDoesNotStopTheQueue) {
  dispatch::SerialQueue queue("test");
  std::atomic<int> ran{0};
  queue.async([] { throw std::runtime_error("bad stored value"); });
  queue.async([&] { ++ran; });
  // The exception stays on the queue's side: syncOn() still returns, and nothing is rethrown into
  // the test.
  dispatch::syncOn(queue, [] { throw std::logic_error("inside sync"); });
  queue.async([&] { ++ran; });
  queue.flush();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
