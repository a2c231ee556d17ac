/*
 * Answers screen and device queries from one process-wide profile, a phone until setProfile()
 * replaces it. Screen holds no data of its own, so a switch to the pad profile makes the next
 * bounds() return 1024 by 1366. The mutex guards the profile while it is read or replaced.
 */
#include "platform/uikit/screen.h"

#include <mutex>

namespace uikit {

namespace {
std::mutex profileMutex;
DeviceProfile& currentProfile() {
  static DeviceProfile profile;
  return profile;
}
}  // namespace

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const {
  std::lock_guard lock(profileMutex);
  return Rect{{0, 0}, currentProfile().screenSize};
}

double Screen::scale() const {
  std::lock_guard lock(profileMutex);
  return currentProfile().scale;
}

UserInterfaceIdiom Device::idiom() {
  std::lock_guard lock(profileMutex);
  return currentProfile().idiom;
}

const DeviceProfile& Device::profile() {
  std::lock_guard lock(profileMutex);
  return currentProfile();
}

void Device::setProfile(const DeviceProfile& profile) {
  std::lock_guard lock(profileMutex);
  currentProfile() = profile;
}

}  // namespace uikit
