/*
 * Checks ConcurrentQueue and the shared background queue on real threads and the real clock. A
 * Gate holds a worker at a known point, so a test can queue more work while that worker is busy
 * and see what still runs. Results come back through promises waited on with a time limit, and a
 * gate has to be opened before its queue ends, since the queue's destructor waits for running
 * tasks.
 */
#include "platform/dispatch/background_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace {

using dispatch::ConcurrentQueue;

// A task that runs until the test opens it, and tells when it has started.
// Declared before the queue, so the queue's end (which waits for its
// workers) comes first.
struct Gate {
  // Members are built in this order, and each future is taken from the promise declared just
  // before it, so the pairs have to stay in place.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> started;
  std::future<void> hasStarted = started.get_future();
  // Good for one run: a second set_value on the same promise would throw. The task holds a pointer
  // to the gate, not a copy.
  dispatch::Task task() {
    return [this] {
      started.set_value();
      opened.wait();
    };
  }
};

constexpr auto kPatience = std::chrono::seconds(10);

TEST(ConcurrentQueue, ALongTaskNeverHoldsUpAShortOneQueuedAfterIt) {
  Gate longTask;  // outlives the queue, which waits for its workers
  std::promise<bool> shortDone;
  auto done = shortDone.get_future();
  ConcurrentQueue queue("test", 4);
  queue.async(longTask.task());
  ASSERT_EQ(longTask.hasStarted.wait_for(kPatience), std::future_status::ready);
  queue.async([&] { shortDone.set_value(queue.isCurrent()); });
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "the short task waited for the long one";
  EXPECT_TRUE(done.get()) << "ran on one of the queue's workers";
  EXPECT_FALSE(queue.isCurrent());
  // Lets the first worker finish. Without it the queue's destructor would wait forever.
  longTask.open.set_value();
}

TEST(ConcurrentQueue, BeyondItsWorkersTasksWaitTheirTurn) {
  Gate first, second;
  std::atomic<bool> thirdRan{false};
  std::promise<void> thirdDone;
  auto done = thirdDone.get_future();
  ConcurrentQueue queue("test", 2);
  queue.async(first.task());
  queue.async(second.task());
  ASSERT_EQ(first.hasStarted.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(second.hasStarted.wait_for(kPatience), std::future_status::ready);
  queue.async([&] {
    thirdRan = true;
    thirdDone.set_value();
  });
  // Both workers are held: nothing can run the third task yet.
  EXPECT_EQ(queue.workers(), 2u);
  // Both gates have reported that they started, so the limit of 2 is reached and this check does
  // not depend on timing.
  EXPECT_FALSE(thirdRan.load());
  // Frees one worker while the second stays held, so the third task needs just one free place.
  first.open.set_value();
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  second.open.set_value();
}

TEST(ConcurrentQueue, QueuedWorkCountsAsBackgroundActivityUntilItHasRun) {
  // The count is static and not tied to this queue, so the test compares with its starting value
  // instead of zero.
  long before = dispatch::BackgroundActivity::count().load();
  {
    Gate held;
    ConcurrentQueue queue("test", 1);
    queue.async(held.task());
    queue.async([] {});
    ASSERT_EQ(held.hasStarted.wait_for(kPatience), std::future_status::ready);
    // One task is held on the single worker and the empty one waits behind it; running and waiting
    // tasks both count, hence 2.
    EXPECT_EQ(dispatch::BackgroundActivity::count().load(), before + 2);
    held.open.set_value();
  }  // waits for its workers
  EXPECT_EQ(dispatch::BackgroundActivity::count().load(), before);
}

TEST(ConcurrentQueue, DelayedTasksRunWhenDueAndNotOnceCancelled) {
  std::atomic<bool> cancelledRan{false};
  std::promise<void> due;
  auto ran = due.get_future();
  {
    ConcurrentQueue queue("test", 2);
    queue.asyncAfter(0, [&] { due.set_value(); });
    ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
    // Due in an hour, so the test never waits for it; the last check shows that ending the queue
    // does not run it either.
    auto handle = queue.asyncAfter(3600, [&] { cancelledRan = true; });
    handle.cancel();
  }
  EXPECT_FALSE(cancelledRan.load());
}

TEST(ConcurrentQueue, ATaskThatThrowsIsSkippedAndTheQueueGoesOn) {
  std::promise<void> next;
  auto done = next.get_future();
  ConcurrentQueue queue("test", 1);
  queue.async([] { throw std::runtime_error("boom"); });
  // With a limit of one worker, this task runs only if the exception before it did not use up that
  // place.
  queue.async([&] { next.set_value(); });
  EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
}

TEST(BackgroundQueue, AnInstalledQueueStandsInUntilItIsRemoved) {
  // Kept to compare at the end: removing the installed queue has to bring back this same object,
  // not a new one.
  auto shared = dispatch::backgroundQueue();
  auto manual = std::make_shared<dispatch::ManualQueue>(dispatch::realClock());
  dispatch::installBackgroundQueue(manual);
  bool ran = false;
  dispatch::backgroundQueue()->async([&] { ran = true; });
  EXPECT_FALSE(ran);
  manual->drain();
  EXPECT_TRUE(ran);
  dispatch::installBackgroundQueue(nullptr);
  EXPECT_EQ(dispatch::backgroundQueue(), shared);
}

}  // namespace
