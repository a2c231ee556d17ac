/*
 * Runs both checkers on and off their queue or thread. The failing cases are death tests, because
 * a failed check aborts the process.
 */
#include "platform/dispatch/queue_checker.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/main_queue.h"

namespace {

using dispatch::QueueChecker;
using dispatch::SerialQueue;

TEST(QueueCheckerTest, OnItsQueueTheCheckPasses) {
  SerialQueue queue("checked");
  QueueChecker checker(&queue);
  bool ran = false;
  dispatch::syncOn(queue, [&] {
    checker.check("the task");
    ran = checker.onQueue();
  });
  EXPECT_TRUE(ran);
  // The test's own thread is outside the queue, so the same checker answers false here.
  EXPECT_FALSE(checker.onQueue());
}

TEST(QueueCheckerDeathTest, OffItsQueueTheCheckAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SerialQueue queue("checked");
  QueueChecker checker(&queue);
  EXPECT_DEATH(checker.check("the caller"), "Queue checker: the caller ran off its queue");
}

TEST(QueueCheckerDeathTest, AThreadCheckerAbortsOnAThreadOtherThanItsFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dispatch::ThreadChecker checker;
  checker.check("the first");
  // The first check made this thread the owner. Now the exchange fails, but it loads the owner
  // into expected, which equals self, so the check passes.
  checker.check("the first again");
  // The statement runs in a child process that has rerun the test up to here, so the owner is
  // already set when the second thread checks.
  EXPECT_DEATH(
      {
        std::thread other([&] { checker.check("a second thread"); });
        other.join();
      },
      "a second thread ran off its queue");
}

TEST(QueueCheckerDeathTest, TheMainQueueCheckerAbortsOnAnotherThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QueueChecker checker;
  dispatch::installMainQueue(std::make_shared<dispatch::ManualQueue>(dispatch::realClock()));
  EXPECT_DEATH(
      {
        std::thread other([&] { checker.check("a background touch"); });
        other.join();
      },
      "a background touch ran off its queue");
}

}  // namespace
