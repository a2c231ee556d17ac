#include "host/desktop/device_painter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/web_host_view_controller.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"

namespace {

struct Rgba {
  int red, green, blue, alpha;
};

// Paints the layer over the web view for a bare root onto a transparent
// surface of the screen's size and reads single pixels back.
class DevicePainterTest : public ::testing::Test {
 protected:
  // The keyboard is process state other tests may leave up.
  void SetUp() override {
    if (uikit::Keyboard::isVisible()) uikit::Keyboard::post(uikit::kKeyboardWillHideNotification, {}, 0);
    ASSERT_FALSE(uikit::Keyboard::isVisible());
  }
  void TearDown() override {
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
    uikit::Device::setInterfaceStyle(uikit::UserInterfaceStyle::light);
  }
  Rgba paintedAt(const DevicePainter& painter, double x, double y, const std::vector<HapticMark>& marks = {}) {
    auto size = uikit::Screen::main().bounds().size;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
    cairo_t* cr = cairo_create(surface);
    painter.paintPresented(cr, root_, nullptr, marks);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + static_cast<int>(y) * cairo_image_surface_get_stride(surface);
    uint32_t p = reinterpret_cast<const uint32_t*>(row)[static_cast<int>(x)];
    cairo_surface_destroy(surface);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff),
            static_cast<int>(p >> 24)};
  }
  std::shared_ptr<WebHostViewController> root_ = std::make_shared<WebHostViewController>();
};

// The home indicator: dark on a light appearance, light on a dark one, and
// none on the window device or a screen without a bottom inset.
TEST_F(DevicePainterTest, HomeIndicatorFollowsAppearanceAndDevice) {
  auto homeless = uikit::DeviceProfile::phone();
  homeless.safeAreaInsets.bottom = 0;
  struct Case {
    const char* name;
    uikit::DeviceProfile profile;
    uikit::UserInterfaceStyle style;
    bool windowDevice;
    bool drawn, dark;
  } cases[] = {
      {"phone, light", uikit::DeviceProfile::phone(), uikit::UserInterfaceStyle::light, false, true, true},
      {"phone, dark", uikit::DeviceProfile::phone(), uikit::UserInterfaceStyle::dark, false, true, false},
      {"window device", uikit::DeviceProfile::phone(), uikit::UserInterfaceStyle::light, true, false, false},
      {"no bottom inset", homeless, uikit::UserInterfaceStyle::light, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uikit::Device::setProfile(c.profile);
    uikit::Device::setInterfaceStyle(c.style);
    auto size = uikit::Screen::main().bounds().size;
    Rgba p = paintedAt(DevicePainter(1, c.windowDevice), size.width / 2, size.height - 8 - 2.5);
    if (!c.drawn) {
      EXPECT_EQ(p.alpha, 0);
      continue;
    }
    EXPECT_GT(p.alpha, 150);
    // Premultiplied: compare the colour against the alpha.
    if (c.dark)
      EXPECT_LT(p.red, p.alpha / 4);
    else
      EXPECT_GT(p.red, p.alpha * 3 / 4);
  }
}

// The keyboard panel in the appearance's colour along the keyboard's frame
// (no web view: no accessory bar, the system's appearance), over where the
// home indicator would be; the scale carries points to pixels. No text is
// painted here: the font machinery keeps caches for the process.
TEST_F(DevicePainterTest, KeyboardPanelFollowsTheAppearanceAtTheScale) {
  auto frame = uikit::Keyboard::frameForHeight(300);
  uikit::Keyboard::post(uikit::kKeyboardWillShowNotification, frame, 0);
  ASSERT_TRUE(uikit::Keyboard::isVisible());
  struct Case {
    uikit::UserInterfaceStyle style;
    double scale;
    int red;  // the panel's
  } cases[] = {
      {uikit::UserInterfaceStyle::light, 1, 209},
      {uikit::UserInterfaceStyle::dark, 1, 43},
      {uikit::UserInterfaceStyle::light, 0.5, 209},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style == uikit::UserInterfaceStyle::dark ? "dark" : "light") + " at " +
                 std::to_string(c.scale));
    uikit::Device::setInterfaceStyle(c.style);
    DevicePainter painter(c.scale, false);
    // Just inside the panel's top-left corner, above the keys.
    Rgba panel = paintedAt(painter, (frame.origin.x + 2) * c.scale, (frame.origin.y + 2) * c.scale);
    EXPECT_EQ(panel.alpha, 255);
    EXPECT_NEAR(panel.red, c.red, 1);
    // Just above it nothing is painted.
    EXPECT_EQ(paintedAt(painter, (frame.origin.x + 2) * c.scale, (frame.origin.y - 2) * c.scale).alpha, 0);
  }
  uikit::Keyboard::post(uikit::kKeyboardWillHideNotification, {}, 0);
}

}  // namespace
