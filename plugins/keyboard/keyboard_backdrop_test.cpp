/*
 * Checks how the keyboard's backdrop colour is chosen, parsed and painted. The first tests call
 * the colour parser directly with plain and extreme text. The others start the plugin on a fake
 * bridge and web backend, post will-show notifications, drain the main queue and then read the
 * window's background, since the paint is queued and not done inside the notification.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "plugins/keyboard/keyboard_plugin.h"
#include "plugins/keyboard/keyboard_test_fixture.h"

namespace keyboard_test {
namespace {

// Unreadable text gives opaque white, while an unreadable component within an rgb form gives 0.
// Hex digits are read as one number and short forms are not doubled: "#abc" is 0x000abc, so red is
// 0, green 0x0a or 10, and blue 0xbc or 188.
TEST(ColorFromCssColorString, ReadsTheFormsAPageMayReport) {
  struct Case {
    const char* text;
    uikit::RGBA expected;
  } cases[] = {
      {"rgb(255, 255, 255)", {1, 1, 1, 1}},
      {"rgba(0, 0, 0, 0)", {0, 0, 0, 0}},
      {" rgba(10,20,30,0.5) ", {10 / 255.0, 20 / 255.0, 30 / 255.0, 0.5}},
      {"rgb(100%, 1e1, -5)", {100 / 255.0, 10 / 255.0, -5 / 255.0, 1}},  // no percent, no clamping
      {"rgb(x, 2.5px, 3)", {0, 2.5 / 255.0, 3 / 255.0, 1}},
      {"rgb 1, 2, 3", {0, 2 / 255.0, 3 / 255.0, 1}},  // no "(": the whole text is split
      {"transparent", {0, 0, 0, 0}},
      {"\n transparent\t", {0, 0, 0, 0}},
      {"Transparent", {1, 1, 1, 1}},
      {"#ff8000", {1, 128 / 255.0, 0, 1}},
      {"#abc", {0, 10 / 255.0, 188 / 255.0, 1}},
      {"#11ff8000", {1, 128 / 255.0, 0, 1}},  // only the low 24 bits count
      {"#0x00ff00", {0, 1, 0, 1}},
      {"#fffffffff", {1, 1, 1, 1}},  // too large saturates
      {"#12zz", {0, 0, 0x12 / 255.0, 1}},
      {"#", {1, 1, 1, 1}},
      {"#zz", {1, 1, 1, 1}},
      {"rgb(1,2)", {1, 1, 1, 1}},
      {"hsl(0, 100%, 50%)", {1, 1, 1, 1}},
      {"red", {1, 1, 1, 1}},
      {"", {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto color = KeyboardPlugin::colorFromCssColorString(c.text).components();
    ASSERT_TRUE(color.has_value());
    EXPECT_NEAR(color->red, c.expected.red, 1e-9);
    EXPECT_NEAR(color->green, c.expected.green, 1e-9);
    EXPECT_NEAR(color->blue, c.expected.blue, 1e-9);
    EXPECT_NEAR(color->alpha, c.expected.alpha, 1e-7);  // alpha is read as a float
  }
}

// Decimal values beyond float range become infinite and stay so after the division by 255. The
// long hex text saturates at 0xFFFFFFFF, whose low 24 bits are white.
TEST(ColorFromCssColorString, HostileNumbersNeitherCrashNorHang) {
  std::string longDigits(100000, '9');
  auto huge = KeyboardPlugin::colorFromCssColorString("rgb(" + longDigits + ", 1e99999, -1e400)").components();
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(std::isinf(huge->red));
  EXPECT_TRUE(std::isinf(huge->green));
  EXPECT_TRUE(std::isinf(huge->blue) && huge->blue < 0);
  auto hex = KeyboardPlugin::colorFromCssColorString("#" + std::string(100000, 'f')).components();
  EXPECT_EQ(hex, (uikit::RGBA{1, 1, 1, 1}));
}

class BackdropFixture : public KeyboardFixture {
 protected:
  // Matches the whole script text, so other scripts run by the plugin are not counted.
  size_t bodyColourQueries() const {
    size_t n = 0;
    for (const auto& s : backend->scripts) n += s == "window.getComputedStyle(document.body).backgroundColor";
    return n;
  }
};

// The policy is compared exactly, so "Auto" behaves like "off". A configured colour is used only
// under "auto"; "dom" asks the page even when one is set.
TEST_F(BackdropFixture, PolicyDecidesWhereTheColourComesFrom) {
  auto configured = uikit::Color::rgba(0.2, 0.4, 0.6, 1);
  auto page = uikit::Color::rgba(1, 128 / 255.0, 0, 1);
  struct Case {
    const char* name;
    std::optional<std::string> policy;
    std::optional<uikit::Color> configured;
    bool asksPage;
    std::optional<uikit::Color> painted;
  } cases[] = {
      {"auto with a configured colour", "auto", configured, false, configured},
      {"auto without one", "auto", std::nullopt, true, page},
      {"dom", "dom", configured, true, page},
      {"missing", std::nullopt, configured, false, std::nullopt},
      {"off", "off", configured, false, std::nullopt},
      {"Auto", "Auto", configured, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs these two once per test, so the loop calls them itself to give each row a
    // fresh bridge, backend and window.
    TearDown();
    SetUp();
    if (c.policy) bridge->settings["autoBackdropColor"] = *c.policy;
    bridge->configuration.backgroundColor = c.configured;
    backend->result = "rgb(255, 128, 0)";
    start();
    post(uikit::kKeyboardWillShowNotification, 300);
    main.drain();
    // Tests for more than zero and not for a number, because load() applies the policy as well as
    // the will-show.
    EXPECT_EQ(bodyColourQueries() > 0, c.asksPage);
    EXPECT_EQ(window->backgroundColor(), c.painted);
  }
}

TEST_F(BackdropFixture, EveryWillShowPaintsFromTheCurrentPage) {
  bridge->settings["autoBackdropColor"] = "dom";
  backend->result = "rgba(0, 0, 0, 0)";
  start();
  post(uikit::kKeyboardWillShowNotification, 300);
  main.drain();
  EXPECT_EQ(window->backgroundColor(), uikit::Color::clear());
  backend->result = "rgb(255, 255, 255)";
  post(uikit::kKeyboardWillShowNotification, 300);
  main.drain();
  EXPECT_EQ(window->backgroundColor(), uikit::Color::white());
  // A result that is not text leaves the colour as it is.
  backend->result = 42;
  // The number 42 is dropped before any paint is queued, so the white of the previous round stays.
  post(uikit::kKeyboardWillShowNotification, 300);
  main.drain();
  EXPECT_EQ(window->backgroundColor(), uikit::Color::white());
}

}  // namespace
}  // namespace keyboard_test
