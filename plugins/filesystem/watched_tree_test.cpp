#include "plugins/filesystem/watched_tree.h"

#include <gtest/gtest.h>

namespace {

// What a caller that skips the queue would do; the analysis would refuse it.
void endHere(WatchedTree& tree) NO_THREAD_SAFETY_ANALYSIS { tree.end(); }

// A watch's state belongs to the watch queue, where its monitors' events
// arrive: ending it anywhere else aborts rather than racing them.
TEST(WatchedTreeDeathTest, EndingAWatchOffTheWatchQueueAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WatchedTree tree;
  dispatch::syncOn(watchQueue(), [&] {
    tree.onLoop.check("the test's task");
    tree.end();
  });
  EXPECT_DEATH(endHere(tree), "WatchedTree::end ran off its queue");
}

}  // namespace
