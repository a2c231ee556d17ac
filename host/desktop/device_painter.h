// Paints the simulated device's screen with cairo: the model's views, the
// presented controllers that have no widgets of their own, the status-bar
// band, the keyboard panel, the home indicator and the haptic marks. It
// knows no GTK: the window hands it a cairo context (pixels) and the scale,
// and decides which widget each layer is drawn on. A value made for each
// paint; main thread only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/geometry.h"
#include "platform/uikit/view_controller.h"

class WebHostViewController;

// Where a presented controller `depth` levels above the root is drawn, in
// screen points: a popover centred on pad, a bottom sheet for the share
// sheet on phone, otherwise a sheet below the status bar.
uikit::Rect presentedRect(const uikit::ViewController& controller, int depth);

// The status bar's clock: `fixed` when it is a time of day ("7:05", "12:00";
// TRAVINE_STATUS_BAR_TIME, so screenshots taken at different minutes
// compare equal), else `now` as local hours and minutes.
std::string statusBarClock(const char* fixed, std::time_t now);

// A played haptic shown briefly as a pill below the status bar.
struct HapticMark {
  std::string text;
  int64_t until;  // monotonic microseconds
};

class DevicePainter {
 public:
  // `scale` pixels per point; `windowDevice` when the page fills an
  // ordinary window (no home indicator).
  DevicePainter(double scale, bool windowDevice) : scale_(scale), windowDevice_(windowDevice) {}

  // The system's appearance is dark.
  static bool darkAppearance();

  // White, then the key window's background and the views' colours, all
  // but the web view (a real widget drawn over this layer).
  void paintModel(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const;
  // Over the web view: a dim and a card for each presented controller
  // (`hasWidget` ones get only the dim), then the keyboard, the home
  // indicator and the newest haptic marks.
  void paintPresented(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root,
                      const std::function<bool(const uikit::ViewController*)>& hasWidget,
                      const std::vector<HapticMark>& marks) const;
  // The status bar: the clock and the battery in the style's colour.
  void paintStatusBand(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const;

 private:
  void paintKeyboard(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const;
  void paintHomeIndicator(cairo_t* cr) const;
  void paintHapticMarks(cairo_t* cr, const std::vector<HapticMark>& marks) const;

  double scale_;
  bool windowDevice_;
};
