/*
 * Checks where blocks run, how sender filters select posts, and what removal leaves behind. The
 * first test drives a manual queue bound to the test thread and posts from other threads, so
 * queued deliveries wait until drain is called. Each test makes its own center instead of using
 * the shared default one, so observers do not carry over.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/main_queue.h"

namespace {

TEST(NotificationCenter, BlockObserversOnAQueueOrThePostingThread) {
  foundation::NotificationCenter center;
  auto queue = std::make_shared<dispatch::ManualQueue>(std::make_shared<dispatch::VirtualClock>());
  queue->bindToCurrentThread();
  std::vector<std::string> seen;
  auto onQueue = center.addObserver("N", nullptr, queue, [&](const foundation::Notification& n) {
    auto it = n.userInfo.find("k");
    seen.push_back("queue:" + (it == n.userInfo.end() ? std::string("-") : std::any_cast<std::string>(it->second)));
  });
  // The typed empty pointer picks the overload. A bare nullptr here would be ambiguous, since "N"
  // also converts to const void* and nullptr to std::string.
  center.addObserver("N", nullptr, std::shared_ptr<dispatch::DispatchQueue>(), [&](const foundation::Notification&) { seen.push_back("inline"); });
  std::thread poster([&] { center.post("N", {}, {{"k", std::string("v")}}); });
  // Joining before reading seen orders the inline block's write on the poster thread ahead of the
  // check, so the vector needs no lock.
  poster.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"inline"}));
  queue->drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"inline", "queue:v"}));
  // A removed observer gets nothing, even for a post already queued.
  std::thread([&] { center.post("N"); }).join();
  center.removeObserver(onQueue);
  queue->drain();
  // The second post adds one more "inline" to the two earlier entries. The queued delivery was
  // dropped on removal, otherwise the size would be 4.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(NotificationCenter, SenderFilterAndSelectorObserversRemovedTogether) {
  foundation::NotificationCenter center;
  int owner = 0, a = 0, b = 0, filtered = 0;
  center.addObserver(&owner, "A", nullptr, [&](const foundation::Notification&) { ++a; });
  center.addObserver(&owner, "B", nullptr, [&](const foundation::Notification&) { ++b; });
  int sender = 0;
  center.addObserver("A", &sender, nullptr, [&](const foundation::Notification&) { ++filtered; });
  center.post("A");
  // The first post of A has no sender and the second passes &sender, so the unfiltered block
  // counts 2 and the filtered one 1.
  center.post("A", {}, {}, &sender);
  center.post("B");
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(filtered, 1);
  center.removeObserver(&owner);
  center.post("A");
  center.post("B");
  EXPECT_EQ(a + b, 3);
  // The filtered block observer was registered without an owner, so removing by owner leaves it in
  // place.
  EXPECT_EQ(center.observerCount(), 1u);
}

}  // namespace
