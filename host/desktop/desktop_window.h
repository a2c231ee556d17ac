// The desktop window: draws the UI model of one scene on a simulated device
// screen (status-bar band, views with their colours, the web view at its
// model frame, presented controllers) and feeds the user's taps back into the
// model. Owned by the desktop host; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_flags.h"

typedef struct _GtkWidget GtkWidget;
class WebKitPage;
class WebHostViewController;
class DesktopSheets;

struct Pixel {
  uint8_t red = 0, green = 0, blue = 0;
};

class DesktopWindow {
 public:
  // `scale` is pixels per point.
  DesktopWindow(std::shared_ptr<WebKitPage> page, std::shared_ptr<WebHostViewController> root, double scale);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  void show();
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  void setTitle(const std::string& title);
  void setVisible(bool visible);
  // Called when the window is iconified, withdrawn or shown again, and when
  // it gains or loses the focus.
  void setOnWindowState(std::function<void(bool visible, bool focused)> f) { onWindowState_ = std::move(f); }
  // Applies the model to the widgets now (also runs on every frame tick).
  void sync();
  // Runs `task` once the model is applied, the widgets allocated and two
  // more frames drawn: a moved web view is blank for a frame or so.
  void afterSettled(std::function<void()> task);
  // The window's pixels at points (x, y) of the device screen.
  std::vector<std::optional<Pixel>> probe(const std::vector<std::pair<double, double>>& points);
  bool saveScreenshot(const std::string& path, std::string& error);
  // Clicks a button of the topmost sheet by its label ("Done", "Copy", ...).
  bool pressSheetButton(const std::string& label);
  // How share sheets are answered without a person (unattended runs).
  void setSheetPolicy(std::optional<SheetPolicy> policy);
  double scale() const { return scale_; }

 private:
  struct Widgets;
  friend struct DesktopWindowCallbacks;
  std::string modelSignature() const;
  void drawModel(void* cairo);
  void drawPresented(void* cairo);
  void drawStatusBand(void* cairo);
  void drawKeyboard(void* cairo);
  void drawHapticMarks(void* cairo);
  void drawHomeIndicator(void* cairo);
  void reportWindowState();
  void statusBandTapped();
  // Turns newly played haptics into a log line and a brief mark.
  void collectHaptics();

  std::shared_ptr<WebKitPage> page_;
  std::weak_ptr<WebHostViewController> root_;
  double scale_;
  std::unique_ptr<Widgets> w_;
  std::string lastSignature_;
  std::function<void()> onClose_;
  std::function<void(bool, bool)> onWindowState_;
  bool visible_ = true;
  bool focused_ = true;
  bool sawFocus_ = false;
  struct Waiter {
    int framesLeft;
    std::function<void()> task;
  };
  std::vector<Waiter> waiters_;
  std::unique_ptr<DesktopSheets> sheets_;
  struct HapticMark {
    std::string text;
    int64_t until;  // monotonic microseconds
  };
  std::vector<HapticMark> hapticMarks_;
  size_t hapticsSeen_ = 0;
};

// Pixels per point that fit a device screen of `width` x `height` points
// on the current display.
double fittingScale(double width, double height);
