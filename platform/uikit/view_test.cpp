/*
 * Checks the one-parent rule and the coordinate sums on a small nested tree, then that a change
 * from a second thread aborts the process.
 */
#include "platform/uikit/view.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/window.h"
#include "tests/support/virtual_main.h"

namespace {

TEST(View, SubviewsKeepOneParentAndConvertToScreen) {
  testing_support::VirtualMain main;
  auto root = std::make_shared<uikit::View>(uikit::Rect::make(0, 0, 100, 100));
  auto a = std::make_shared<uikit::View>(uikit::Rect::make(10, 20, 50, 50));
  auto b = std::make_shared<uikit::View>(uikit::Rect::make(1, 2, 5, 5));
  root->addSubview(a);
  a->addSubview(b);
  // The origins (1, 2), (10, 20) and (0, 0) add up to (11, 22), and the size stays as it was.
  EXPECT_EQ(b->convertToScreen(b->bounds()), uikit::Rect::make(11, 22, 5, 5));
  root->addSubview(b);  // moving a view detaches it from its old parent
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_EQ(b->superview(), root);
  b->removeFromSuperview();
  EXPECT_FALSE(b->superview());
  // Only a is left in root.
  EXPECT_EQ(root->subviews().size(), 1u);
}

using ViewDeathTest = ::testing::Test;

TEST(ViewDeathTest, TouchingTheModelOffTheMainThreadAborts) {
  // The setup sits inside the statement, so the abort ends the death test's child process and not
  // the test run.
  EXPECT_DEATH(
      {
        testing_support::VirtualMain main;
        auto view = std::make_shared<uikit::View>();
        std::thread([&] { view->setHidden(true); }).join();
      },
      "Main Thread Checker");
}

}  // namespace
