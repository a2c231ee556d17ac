#include "host/desktop/desktop_window.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

// A fixed clock is taken only when it is a time of day; anything else shows
// the real time, never a malformed text.
TEST(StatusBarClock, FixedTimeOfDayOrTheRealOne) {
  std::time_t now = 1700000000;
  std::tm local{};
  localtime_r(&now, &local);
  char expected[16];
  std::strftime(expected, sizeof expected, "%H:%M", &local);
  const std::string real = expected;
  struct Case {
    const char* fixed;
    std::string shown;
  } cases[] = {
      {nullptr, real}, {"7:05", "7:05"}, {"12:00", "12:00"}, {"00:00", "00:00"}, {"23:59", "23:59"},
      {"24:00", real}, {"12:60", real},  {"1200", real},     {"12:0", real},     {"ab:cd", real},
      {"", real},      {"12:00 ", real}, {":00", real},      {"123:00", real},   {"-1:00", real},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed ? c.fixed : "(unset)");
    EXPECT_EQ(statusBarClock(c.fixed, now), c.shown);
  }
}

}  // namespace
