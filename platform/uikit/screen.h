// The device the UI model simulates: the main screen's bounds and scale, the
// idiom (phone or pad), and the defaults a new window scene starts with.
#pragma once

#include <string>

#include "platform/uikit/geometry.h"

namespace uikit {

enum class UserInterfaceIdiom { phone = 0, pad = 1 };

struct DeviceProfile {
  UserInterfaceIdiom idiom = UserInterfaceIdiom::phone;
  Size screenSize{390, 844};
  double scale = 3;
  double statusBarHeight = 47;
  EdgeInsets safeAreaInsets{47, 0, 34, 0};

  static DeviceProfile phone() { return DeviceProfile{}; }
  static DeviceProfile pad() {
    return DeviceProfile{UserInterfaceIdiom::pad, {1024, 1366}, 2, 24, {24, 0, 20, 0}};
  }
};

class Screen {
 public:
  static Screen& main();
  Rect bounds() const;
  double scale() const;
};

class Device {
 public:
  static UserInterfaceIdiom idiom();
  static const DeviceProfile& profile();
  static void setProfile(const DeviceProfile& profile);
};

}  // namespace uikit
