#include "plugins/filesystem/download_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Slot = std::shared_ptr<DownloadGate::Slot>;

TEST(DownloadGateTest, RunsUpToItsLimitAndTheRestInOrderAsSlotsFree) {
  auto gate = std::make_shared<DownloadGate>(2);
  std::vector<int> started;
  std::vector<Slot> held;
  // A release starts the next job, which adds to `held`: no reallocation
  // while an element of it is being reset.
  held.reserve(5);
  bool ending = false;
  for (int i = 0; i < 5; ++i)
    gate->enqueue([&, i](Slot slot) {
      if (ending) return;
      started.push_back(i);
      held.push_back(std::move(slot));
    });
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  EXPECT_EQ(gate->running(), 2u);
  EXPECT_EQ(gate->waiting(), 3u);
  held[1]->release();
  held[1]->release();  // a second release frees nothing more
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  held[0].reset();  // the last holder gone frees it too
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(gate->running(), 2u);
  EXPECT_EQ(gate->waiting(), 1u);
  // The last one starts as these go, and lets go at once.
  ending = true;
  held.clear();
  EXPECT_EQ(gate->running(), 0u);
  EXPECT_EQ(gate->waiting(), 0u);
}

TEST(DownloadGateTest, AWithdrawnJobNeverRunsAndAStartedOneCannotBeWithdrawn) {
  auto gate = std::make_shared<DownloadGate>(1);
  Slot first;
  bool ranSecond = false;
  uint64_t running = gate->enqueue([&](Slot slot) { first = std::move(slot); });
  uint64_t waiting = gate->enqueue([&](Slot) { ranSecond = true; });
  EXPECT_FALSE(gate->withdraw(running));
  EXPECT_TRUE(gate->withdraw(waiting));
  EXPECT_FALSE(gate->withdraw(waiting));
  first->release();
  EXPECT_FALSE(ranSecond);
  EXPECT_EQ(gate->running(), 0u);
}

// Jobs that end as soon as they start (a refused download) run one after
// another, not one inside the other: ten thousand of them need no deep stack.
TEST(DownloadGateTest, JobsThatEndAtOnceDoNotNest) {
  auto gate = std::make_shared<DownloadGate>(1);
  Slot blocker;
  gate->enqueue([&](Slot slot) { blocker = std::move(slot); });
  int ran = 0;
  for (int i = 0; i < 10000; ++i)
    gate->enqueue([&](Slot slot) {
      ++ran;
      slot->release();
    });
  EXPECT_EQ(gate->waiting(), 10000u);
  blocker->release();
  EXPECT_EQ(ran, 10000);
  EXPECT_EQ(gate->running(), 0u);
  EXPECT_EQ(gate->waiting(), 0u);
}

}  // namespace
