/*
 * Pushes changes into a WatchEventQueue and compares what comes out, in order, with what the page
 * should hear. A table of push sequences covers merging, and a queue bounded at three entries
 * covers overflow. Each push leaves `merge` at its default of true, so these are the rules for a
 * page that is behind.
 */
#include "plugins/filesystem/watch_event_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

WatchEvent ev(const char* kind, const char* path) { return WatchEvent{kind, path, std::nullopt}; }
WatchEvent moved(const char* from, const char* to) { return WatchEvent{"renamed", from, std::string(to)}; }

// Pops until the queue gives nothing, so the result is oldest first and the queue ends up empty.
std::vector<WatchEvent> drain(WatchEventQueue& queue) {
  std::vector<WatchEvent> out;
  while (auto event = queue.pop()) out.push_back(*event);
  return out;
}

std::string text(const std::vector<WatchEvent>& events) {
  std::string out;
  for (const auto& e : events) out += e.object().dump() + " ";
  return out;
}

// What the page hears, after it fell behind while these changes came: the
// same state of the folder as the changes one by one would give it.
TEST(WatchEventQueue, ChangesOfOnePathMergeIntoWhatTheyAmountTo) {
  struct Case {
    const char* name;
    std::vector<WatchEvent> pushed;
    // Compared in the order popped, so a wrong order fails as well as a wrong kind. When "d" is
    // deleted, "d/x" and "d/y/z" go but "d.txt" stays: sharing first letters is not lying inside.
    // The deletion itself vanishes too, as "d" was created while waiting.
    std::vector<WatchEvent> heard;
  } cases[] = {
      {"distinct paths keep their order",
       {ev("created", "b"), ev("modified", "a"), ev("deleted", "c")},
       {ev("created", "b"), ev("modified", "a"), ev("deleted", "c")}},
      {"made and written is made",
       {ev("created", "a"), ev("modified", "a"), ev("modified", "a")},
       {ev("created", "a")}},
      {"written many times is written once", {ev("modified", "a"), ev("modified", "a")}, {ev("modified", "a")}},
      {"made and gone is nothing", {ev("created", "a"), ev("modified", "a"), ev("deleted", "a")}, {}},
      {"written and gone is gone", {ev("modified", "a"), ev("deleted", "a")}, {ev("deleted", "a")}},
      {"gone and back is changed", {ev("deleted", "a"), ev("created", "a")}, {ev("modified", "a")}},
      {"a merged change keeps its place",
       {ev("modified", "a"), ev("created", "b"), ev("modified", "a")},
       {ev("modified", "a"), ev("created", "b")}},
      {"a folder gone takes what waits inside it",
       {ev("created", "d"), ev("created", "d/x"), ev("modified", "d/y/z"), ev("created", "d.txt"), ev("deleted", "d")},
       {ev("created", "d.txt")}},
      {"a lone rename stays a rename", {moved("a", "b"), ev("created", "c")}, {moved("a", "b"), ev("created", "c")}},
      {"a rename of a waiting path is a deletion and a creation",
       {ev("created", "a"), moved("a", "b")},
       {ev("created", "b")}},
      {"a change after a rename splits it in place",
       {moved("a", "b"), ev("created", "c"), ev("modified", "b")},
       {ev("deleted", "a"), ev("created", "b"), ev("created", "c")}},
      {"a rename into a folder that goes",
       {moved("x", "d/x"), ev("deleted", "d")},
       {ev("deleted", "x"), ev("deleted", "d")}},
      {"the watched folder gone takes everything",
       {ev("created", "a"), moved("b", "c"), ev("deleted", "")},
       {ev("deleted", "")}},
      {"notices are never merged",
       {ev("created", "d"), ev("unwatched", "d"), ev("deleted", "d")},
       {ev("unwatched", "d")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Far more room than a case needs, so no overflow hides a merging result.
    WatchEventQueue queue(100);
    for (const auto& e : c.pushed) queue.push(e);
    auto heard = drain(queue);
    EXPECT_EQ(heard, c.heard) << text(heard);
    EXPECT_TRUE(queue.empty());
  }
}

TEST(WatchEventQueue, PastItsBoundOneOverflowStandsForAllThatWaited) {
  WatchEventQueue queue(3);
  for (const char* p : {"a", "b", "c"}) queue.push(ev("created", p));
  EXPECT_EQ(queue.size(), 3u);
  queue.push(ev("modified", "a"));  // merged: no new entry
  EXPECT_EQ(queue.size(), 3u);
  // A fourth entry passes the bound of 3: the creations of a, b and c give way to the overflow,
  // while this notice survives behind it. The creation of "d" then makes three entries again.
  queue.push(ev("unwatched", "deep"));
  queue.push(ev("created", "d"));
  auto heard = drain(queue);
  EXPECT_EQ(heard, (std::vector<WatchEvent>{ev("overflow", ""), ev("unwatched", "deep"), ev("created", "d")}))
      << text(heard);
  // Changes after the overflow are kept as usual, and a flood stays bounded.
  for (int i = 0; i < 100000; ++i) {
    queue.push(ev("created", std::to_string(i).c_str()));
    // Checked after each push, so the bound holds throughout the flood and not just at its end.
    ASSERT_LE(queue.size(), 3u);
  }
  // An empty optional equals no event, so a queue with nothing left fails here too.
  EXPECT_EQ(queue.pop(), ev("overflow", ""));
}

}  // namespace
