/*
 * Checks the device profiles, their names, the safe-area overlap and the screen's top inset. The
 * profile, name and overlap tests work on values alone, the larger ones from tables with one row
 * per case. The Screen test changes the process-wide device profile and so has to put it back.
 */
#include "platform/uikit/screen.h"

#include <gtest/gtest.h>

namespace {

using uikit::DeviceKind;
using uikit::DeviceProfile;
using uikit::EdgeInsets;
using uikit::Orientation;
using uikit::Rect;

TEST(DeviceProfile, RotatingSwapsTheScreenAndMovesTheUnsafeEdges) {
  struct Case {
    DeviceKind kind;
    Orientation orientation;
    uikit::Size screen;
    double bar, keyboard;
    EdgeInsets insets;
  };
  // Portrait rows check the base profiles as they are; landscape rows go through rotated().
  const Case cases[] = {
      {DeviceKind::phone, Orientation::portrait, {390, 844}, 47, 291, {47, 0, 34, 0}},
      {DeviceKind::phone, Orientation::landscape, {844, 390}, 0, 209, {0, 47, 21, 47}},
      {DeviceKind::pad, Orientation::portrait, {1024, 1366}, 24, 320, {24, 0, 20, 0}},
      {DeviceKind::pad, Orientation::landscape, {1366, 1024}, 24, 398, {24, 0, 20, 0}},
      {DeviceKind::window, Orientation::portrait, {1024, 768}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(uikit::deviceKindName(c.kind)) + " " + uikit::orientationName(c.orientation));
    auto p = DeviceProfile::of(c.kind, c.orientation);
    EXPECT_EQ(p.screenSize, c.screen);
    EXPECT_EQ(p.statusBarHeight, c.bar);
    EXPECT_EQ(p.keyboardHeight, c.keyboard);
    EXPECT_EQ(p.safeAreaInsets, c.insets);
    // Turning back gives the device as it was.
    auto back = p.rotated(c.orientation == Orientation::portrait ? Orientation::landscape : Orientation::portrait)
                    .rotated(c.orientation);
    // Even the window, which has no values of its own per orientation, goes from 1024 by 768 to
    // 768 by 1024 and back.
    EXPECT_EQ(back.screenSize, p.screenSize);
    EXPECT_EQ(back.safeAreaInsets, p.safeAreaInsets);
    EXPECT_EQ(back.keyboardHeight, p.keyboardHeight);
  }
}

TEST(DeviceProfile, NamesRoundTripAndUnknownNamesAreRefused) {
  // Catches a listed kind whose name is written by one function but not understood by the other.
  for (auto kind : {DeviceKind::phone, DeviceKind::pad, DeviceKind::window})
    EXPECT_EQ(uikit::deviceKindNamed(uikit::deviceKindName(kind)), kind);
  for (auto o : {Orientation::portrait, Orientation::landscape})
    EXPECT_EQ(uikit::orientationNamed(uikit::orientationName(o)), o);
  EXPECT_FALSE(uikit::deviceKindNamed("Phone"));
  EXPECT_FALSE(uikit::orientationNamed(""));
}

TEST(SafeAreaOverlap, IsTheFramesPartUnderEachUnsafeEdge) {
  const uikit::Size phone{390, 844};
  const EdgeInsets edges{47, 0, 34, 0};
  struct Case {
    const char* name;
    Rect frame;
    EdgeInsets screenInsets, expected;
  };
  // On the portrait phone the home band runs from 810 to 844. A frame ending at 830 therefore
  // overlaps it by 20, and one ending at 900 by 34, not 90, because the band stops at the screen's
  // edge.
  const Case cases[] = {
      {"full screen", Rect::make(0, 0, 390, 844), edges, {47, 0, 34, 0}},
      {"below the bar", Rect::make(0, 47, 390, 797), edges, {0, 0, 34, 0}},
      {"half under the bar", Rect::make(0, 20, 390, 824), edges, {27, 0, 34, 0}},
      {"above the keyboard", Rect::make(0, 0, 390, 553), edges, {47, 0, 0, 0}},
      {"ending inside the home band", Rect::make(0, 0, 390, 830), edges, {47, 0, 20, 0}},
      {"landscape sides", Rect::make(0, 0, 844, 390), {0, 47, 21, 47}, {0, 47, 21, 47}},
      {"a sliver shorter than the band", Rect::make(0, 0, 390, 10), edges, {10, 0, 0, 0}},
      {"no unsafe edges", Rect::make(0, 0, 390, 844), {}, {}},
      {"reaching past the screen", Rect::make(0, 0, 500, 900), {}, {}},
      {"past the screen, over the home band", Rect::make(0, 0, 390, 900), edges, {47, 0, 34, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A left inset marks the landscape row. Measured against the portrait size, its bottom band
    // would start at 823, below a frame that ends at 390, and the expected 21 would come out as 0.
    auto size = c.screenInsets.left > 0 ? uikit::Size{844, 390} : phone;
    EXPECT_EQ(uikit::safeAreaOverlap(c.frame, c.screenInsets, size), c.expected);
  }
}

TEST(Screen, TheTopInsetWithoutTheBarIsTheSensorHousingOrNothing) {
  // This must be a copy: profile() returns a reference to the very object that setProfile
  // overwrites, so a reference would end up restoring the pad.
  auto saved = uikit::Device::profile();
  uikit::Device::setProfile(DeviceProfile::phone());
  EXPECT_EQ(uikit::Screen::main().safeAreaInsets(false).top, 47);
  uikit::Device::setProfile(DeviceProfile::pad());
  EXPECT_EQ(uikit::Screen::main().safeAreaInsets(true).top, 24);
  EXPECT_EQ(uikit::Screen::main().safeAreaInsets(false).top, 0);
  // Hiding the bar leaves the bottom edge alone.
  EXPECT_EQ(uikit::Screen::main().safeAreaInsets(false).bottom, 20);
  // Reached even when a check above fails, since EXPECT does not end the test as ASSERT would.
  // Later tests in the process then see the earlier device.
  uikit::Device::setProfile(saved);
}

}  // namespace
