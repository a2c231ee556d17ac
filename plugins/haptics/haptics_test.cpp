#include "plugins/haptics/haptics.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/virtual_main.h"

namespace {

TEST(HapticsDeathTest, EveryMethodOffTheMainQueueAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::VirtualMain main;
  const struct {
    const char* name;
    std::function<void(Haptics&)> use;
  } cases[] = {
      {"impact", [](Haptics& h) { h.impact(haptics::ImpactFeedbackStyle::light); }},
      {"notification", [](Haptics& h) { h.notification(haptics::NotificationFeedbackType::success); }},
      {"selectionStart", [](Haptics& h) { h.selectionStart(); }},
      {"selectionChanged", [](Haptics& h) { h.selectionChanged(); }},
      {"selectionEnd", [](Haptics& h) { h.selectionEnd(); }},
      {"vibrate", [](Haptics& h) { h.vibrate(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Haptics helper;
    EXPECT_DEATH(
        {
          std::thread other([&] { c.use(helper); });
          other.join();
        },
        std::string("Haptics::") + c.name + " ran off its queue");
  }
}

}  // namespace
