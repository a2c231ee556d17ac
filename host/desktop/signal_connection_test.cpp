#include "host/desktop/signal_connection.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// A GLib critical (a disconnect of a handler that is not there, a call on a
// finalized instance) fails the test instead of scrolling by.
class SignalConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    action_ = g_simple_action_new("act", nullptr);
  }
  void TearDown() override {
    if (action_) g_object_unref(action_);
    g_log_set_always_fatal(previous_);
  }
  void activate() { g_action_activate(G_ACTION(action_), nullptr); }
  bool pending() const {
    return g_signal_has_handler_pending(action_, g_signal_lookup("activate", G_TYPE_SIMPLE_ACTION), 0, FALSE);
  }

  GSimpleAction* action_ = nullptr;
  GLogLevelFlags previous_{};
};

// The shape of the desktop's widgets' owners: a handler bound to the owner.
struct Owner {
  explicit Owner(int& runs, GSimpleAction* action)
      : runs(runs),
        activated(action, "activate",
                  G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { ++static_cast<Owner*>(self)->runs; }),
                  this) {}
  int& runs;
  SignalConnection activated;
};

TEST_F(SignalConnectionTest, HandlerDoesNotRunAfterItsOwnerIsDestroyed) {
  int runs = 0;
  auto owner = std::make_unique<Owner>(runs, action_);
  activate();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(owner->activated.connected());
  owner.reset();
  // The instance lives on and emits again: a handler left behind would
  // write through a freed owner (ASan) and count a second run.
  EXPECT_FALSE(pending());
  activate();
  EXPECT_EQ(runs, 1);
}

TEST_F(SignalConnectionTest, InstanceGoneFirstLeavesTheOwnerNothingToDo) {
  int runs = 0;
  Owner owner(runs, action_);
  g_object_unref(std::exchange(action_, nullptr));
  EXPECT_FALSE(owner.activated.connected());
  owner.activated.disconnect();  // no critical: the weak reference is empty
  EXPECT_FALSE(owner.activated.connected());
}

TEST_F(SignalConnectionTest, HandlerDisconnectedElsewhereIsLeftAlone) {
  int runs = 0;
  auto owner = std::make_unique<Owner>(runs, action_);
  g_signal_handlers_disconnect_by_data(action_, owner.get());
  EXPECT_FALSE(owner->activated.connected());
  owner.reset();  // no critical for the missing handler id
  activate();
  EXPECT_EQ(runs, 0);
}

TEST_F(SignalConnectionTest, MovesHandOverOwnershipAndAssignmentDropsTheOld) {
  int first = 0, second = 0;
  auto count = G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer runs) { ++*static_cast<int*>(runs); });
  SignalConnection a(action_, "activate", count, &first);
  {
    SignalConnection moved(std::move(a));
    EXPECT_FALSE(a.connected());
    activate();
    EXPECT_EQ(first, 1);
    a = std::move(moved);  // the moved-from one, going out of scope, disconnects nothing
  }
  activate();
  EXPECT_EQ(first, 2);
  a = SignalConnection(action_, "activate", count, &second);
  activate();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 1);
  a.disconnect();
  a.disconnect();
  EXPECT_FALSE(pending());
}

TEST_F(SignalConnectionTest, NothingToConnectToIsAnEmptyConnection) {
  int runs = 0;
  SignalConnection none(nullptr, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {}), &runs);
  EXPECT_FALSE(none.connected());
}

}  // namespace
