// The device the UI model simulates: the main screen's bounds and scale, the
// idiom (phone or pad), its orientation and appearance, and the defaults a
// new window scene starts with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/uikit/geometry.h"

namespace uikit {

enum class UserInterfaceIdiom { phone = 0, pad = 1 };
// UIUserInterfaceStyle raw values, less "unspecified".
enum class UserInterfaceStyle { light = 1, dark = 2 };
enum class Orientation { portrait, landscape };

// Which simulated device: a phone, a pad, or an ordinary desktop window
// (a pad's idiom, as a pad app on a desktop has, with no status bar, no
// on-screen keyboard and no unsafe edges).
enum class DeviceKind { phone, pad, window };
const char* deviceKindName(DeviceKind kind);
std::optional<DeviceKind> deviceKindNamed(std::string_view name);
const char* orientationName(Orientation orientation);
std::optional<Orientation> orientationNamed(std::string_view name);

struct DeviceProfile {
  UserInterfaceIdiom idiom = UserInterfaceIdiom::phone;
  Size screenSize{390, 844};
  double scale = 3;
  double statusBarHeight = 47;
  // The screen's safe area while the status bar shows.
  EdgeInsets safeAreaInsets{47, 0, 34, 0};
  // The top of the safe area while the status bar is hidden: the sensor
  // housing's, or 0 where the bar was all there was.
  double topInsetWithoutStatusBar = 47;
  // The on-screen keyboard's height; 0 where there is none.
  double keyboardHeight = 291;
  DeviceKind kind = DeviceKind::phone;
  Orientation orientation = Orientation::portrait;

  static DeviceProfile phone() { return DeviceProfile{}; }
  static DeviceProfile pad() {
    return DeviceProfile{UserInterfaceIdiom::pad, {1024, 1366}, 2, 24, {24, 0, 20, 0}, 0, 320, DeviceKind::pad};
  }
  // A desktop window of `size` points.
  static DeviceProfile window(Size size) {
    return DeviceProfile{UserInterfaceIdiom::pad, size, 1, 0, {}, 0, 0, DeviceKind::window};
  }
  static DeviceProfile of(DeviceKind kind, Orientation orientation);
  // The same device turned to `orientation`: the screen's sides swap, and
  // the bar, the safe area and the keyboard become the device's for it.
  DeviceProfile rotated(Orientation to) const;
  bool hasStatusBar() const { return statusBarHeight > 0; }
};

class Screen {
 public:
  static Screen& main();
  Rect bounds() const;
  double scale() const;
  // The screen's unsafe edges with the status bar shown or hidden.
  EdgeInsets safeAreaInsets(bool statusBarShown) const;
};

// The parts of `frame` (screen coordinates) that lie under the screen's
// unsafe edges `screenInsets`: what a view at `frame` reports as its safe
// area.
EdgeInsets safeAreaOverlap(Rect frame, EdgeInsets screenInsets, Size screen);

class Device {
 public:
  static UserInterfaceIdiom idiom();
  static const DeviceProfile& profile();
  static void setProfile(const DeviceProfile& profile);
  // The system's light or dark appearance (the desktop's, on this machine).
  static UserInterfaceStyle interfaceStyle();
  static void setInterfaceStyle(UserInterfaceStyle style);
};

}  // namespace uikit
