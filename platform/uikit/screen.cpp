/*
 * Holds the one simulated device and answers questions about it. Screen keeps no data of its own:
 * each call reads the current profile under the mutex, so a new profile shows in the next bounds()
 * or safeAreaInsets(). Rotation and safe-area overlap are plain calculations that leave the
 * current device alone; a rotated profile takes effect only through Device::setProfile.
 */
#include "platform/uikit/screen.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dispatch/mutex.h"

namespace uikit {

namespace {
dispatch::Mutex profileMutex;
// Starts as the default portrait phone, 390 by 844, until setProfile replaces it.
DeviceProfile& currentProfile() REQUIRES(profileMutex) {
  static DeviceProfile profile;
  return profile;
}
std::atomic<UserInterfaceStyle> currentStyle{UserInterfaceStyle::light};
}  // namespace

const char* deviceKindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::pad:
      return "pad";
    case DeviceKind::window:
      return "window";
    case DeviceKind::phone:
      break;
  }
  return "phone";
}

std::optional<DeviceKind> deviceKindNamed(std::string_view name) {
  // The match is exact, so "Phone" gives no value and the caller must choose what to do.
  if (name == "phone") return DeviceKind::phone;
  if (name == "pad") return DeviceKind::pad;
  if (name == "window") return DeviceKind::window;
  return std::nullopt;
}

const char* orientationName(Orientation orientation) {
  return orientation == Orientation::landscape ? "landscape" : "portrait";
}

std::optional<Orientation> orientationNamed(std::string_view name) {
  if (name == "portrait") return Orientation::portrait;
  if (name == "landscape") return Orientation::landscape;
  return std::nullopt;
}

DeviceProfile DeviceProfile::of(DeviceKind kind, Orientation orientation) {
  DeviceProfile base = kind == DeviceKind::pad ? pad() : kind == DeviceKind::window ? window({1024, 768}) : phone();
  // The base profiles are all marked portrait, so asking for portrait returns the base unchanged.
  return base.rotated(orientation);
}

DeviceProfile DeviceProfile::rotated(Orientation to) const {
  // Without this check, turning a portrait phone to portrait would still swap 390 by 844 into 844
  // by 390.
  if (to == orientation) return *this;
  DeviceProfile out = *this;
  out.orientation = to;
  out.screenSize = {screenSize.height, screenSize.width};
  switch (kind) {
    case DeviceKind::phone:
      // The bar goes away in landscape; the sensor housing and the home
      // indicator move to the sides and the shorter bottom edge.
      if (to == Orientation::landscape) {
        // One orientation's values cannot be computed from the other's, so both branches set the
        // same four fields outright. The portrait branch repeats the defaults of DeviceProfile;
        // change them together, or turning a phone there and back no longer restores it.
        out.statusBarHeight = 0;
        out.safeAreaInsets = {0, 47, 21, 47};
        out.topInsetWithoutStatusBar = 0;
        out.keyboardHeight = 209;
      } else {
        out.statusBarHeight = 47;
        out.safeAreaInsets = {47, 0, 34, 0};
        out.topInsetWithoutStatusBar = 47;
        out.keyboardHeight = 291;
      }
      break;
    case DeviceKind::pad:
      // Only the keyboard differs on a pad; the status bar and insets stay as they are.
      out.keyboardHeight = to == Orientation::landscape ? 398 : 320;
      break;
    case DeviceKind::window:
      break;
  }
  return out;
}

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const {
  dispatch::MutexLock lock(profileMutex);
  return Rect{{0, 0}, currentProfile().screenSize};
}

double Screen::scale() const {
  dispatch::MutexLock lock(profileMutex);
  return currentProfile().scale;
}

EdgeInsets Screen::safeAreaInsets(bool statusBarShown) const {
  dispatch::MutexLock lock(profileMutex);
  const auto& p = currentProfile();
  EdgeInsets out = p.safeAreaInsets;
  // Only the top edge depends on the bar. Hiding it takes a pad's top from 24 to 0, while a
  // portrait phone keeps 47. A landscape phone has no bar, so its top is 0 even when the caller
  // says it is shown.
  if (!statusBarShown || !p.hasStatusBar()) out.top = p.topInsetWithoutStatusBar;
  return out;
}

EdgeInsets safeAreaOverlap(Rect frame, EdgeInsets insets, Size screen) {
  // How much of [from, to) lies in the band [bandFrom, bandTo): beyond the
  // screen's edge nothing is unsafe.
  auto overlap = [](double from, double to, double bandFrom, double bandTo) {
    // The result is clamped because a frame that misses the band gives a negative length. With a
    // top inset of 47, a frame from 20 to 844 gives 47 - 20 = 27. One ending at 553 misses a
    // bottom band starting at 810, and -257 becomes 0.
    return std::max(0.0, std::min(to, bandTo) - std::max(from, bandFrom));
  };
  return EdgeInsets{overlap(frame.minY(), frame.maxY(), 0, insets.top),
                    overlap(frame.minX(), frame.maxX(), 0, insets.left),
                    overlap(frame.minY(), frame.maxY(), screen.height - insets.bottom, screen.height),
                    overlap(frame.minX(), frame.maxX(), screen.width - insets.right, screen.width)};
}

UserInterfaceIdiom Device::idiom() {
  dispatch::MutexLock lock(profileMutex);
  return currentProfile().idiom;
}

const DeviceProfile& Device::profile() {
  dispatch::MutexLock lock(profileMutex);
  return currentProfile();
}

void Device::setProfile(const DeviceProfile& profile) {
  dispatch::MutexLock lock(profileMutex);
  currentProfile() = profile;
}

// Kept apart from the profile, so changing the device leaves light or dark as it was.
UserInterfaceStyle Device::interfaceStyle() { return currentStyle.load(); }

void Device::setInterfaceStyle(UserInterfaceStyle style) { currentStyle.store(style); }

}  // namespace uikit
