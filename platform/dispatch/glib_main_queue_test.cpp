#include "platform/dispatch/glib_main_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/dispatch/main_queue.h"

namespace {

// The loop's thread waits for answers; later tests in this process do not.
class GLibMainQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { dispatch::setAwaitsAnswersOnThisThread(false); }
  dispatch::GLibMainQueue main;
};

TEST_F(GLibMainQueueTest, TasksFromAnotherThreadRunOnTheLoopInOrder) {
  std::vector<int> order;
  bool onLoop = true;
  std::thread poster([&] {
    for (int i = 0; i < 500; ++i)
      main.async([&, i] {
        order.push_back(i);
        if (!main.isCurrent()) onLoop = false;
      });
    main.async([&] { main.quit(); });
  });
  main.run();
  poster.join();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onLoop);
}

// Each answer comes back from a serial queue while the loop looks for it
// (or sleeps, when it comes late); none is lost or reordered, and nothing is
// left counted as awaited.
TEST_F(GLibMainQueueTest, AnswersOfWorkHandedToASerialQueueComeBackInOrder) {
  dispatch::SerialQueue calls("test.calls");
  std::vector<int> answers;
  std::function<void(int)> ask = [&](int i) {
    calls.async([&, i] {
      main.async([&, i] {
        answers.push_back(i);
        if (i + 1 < 300)
          ask(i + 1);
        else
          main.quit();
      });
    });
  };
  main.async([&] { ask(0); });
  main.run();
  ASSERT_EQ(answers.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(answers[i], i);
  // The flush's own marker, queued from an unmarked thread, does not count.
  dispatch::setAwaitsAnswersOnThisThread(false);
  calls.flush();
  EXPECT_EQ(dispatch::awaitedTasks(), 0u);
}

TEST_F(GLibMainQueueTest, DelayedTasksRunAfterTheQueuedOnesAndCancelledOnesNever) {
  std::vector<std::string> log;
  main.asyncAfter(0, [&] {
    log.push_back("due");
    main.quit();
  });
  main.asyncAfter(0, [&] { log.push_back("cancelled"); }).cancel();
  main.async([&] { log.push_back("queued"); });
  main.run();
  EXPECT_EQ(log, (std::vector<std::string>{"queued", "due"}));
}

}  // namespace
