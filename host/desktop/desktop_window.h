// The desktop window: draws the UI model of one scene on a simulated device
// screen (status-bar band, views with their colours, the web view at its
// model frame, presented controllers) and feeds the user's taps back into the
// model. The screen is scaled to fit the monitor, and the web view zoomed by
// the same factor, so the page lays out in the device's points. As the
// "window" device it is an ordinary resizable window the page fills. Owned
// by the desktop host; main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/device_painter.h"
#include "host/host_flags.h"
#include "platform/uikit/geometry.h"

typedef struct _GtkWidget GtkWidget;
class WebKitPage;
class WebHostViewController;
class DesktopSheets;

struct Pixel {
  uint8_t red = 0, green = 0, blue = 0;
};

class DesktopWindow {
 public:
  // The scale (pixels per point) fits the device's screen on the monitor.
  DesktopWindow(std::shared_ptr<WebKitPage> page, std::shared_ptr<WebHostViewController> root);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  void show();
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The title, followed by the scale when the screen is drawn smaller.
  void setTitle(const std::string& title);
  // The device's screen changed (turned, or the window device resized):
  // called once the window has been laid out for it.
  void setOnScreenChanged(std::function<void()> f) { onScreenChanged_ = std::move(f); }
  // The window device: the user resized the window to `size` points.
  void setOnResized(std::function<void(uikit::Size)> f) { onResized_ = std::move(f); }
  // Asks the window manager for this size of content (the window device).
  void resize(int width, int height);
  // A key the window takes before the page: Ctrl+Shift+O turns the device.
  void setOnRotateKey(std::function<void()> f) { onRotateKey_ = std::move(f); }
  // Once laid out, scrolls the page's focused field into the part of the web
  // view the keyboard leaves, unless it is already there (also done by
  // itself whenever the keyboard or the web view moves while it is up).
  void revealFocusSoon();
  bool isWindowDevice() const { return free_; }
  // The window's icon: the image file when there is one, else the icon
  // theme's icon of that name (an installed app's icon is named by its id).
  void setIcon(const std::string& file, const std::string& themeName);
  // Delivers a key press to the window as the keyboard does (tests). True
  // when the window took it.
  bool sendKey(unsigned keyval, bool control, bool shift);
  void setVisible(bool visible);
  // Shows the window if hidden and brings it to the front.
  void present();
  // Called when the window is iconified, withdrawn, left on another
  // workspace or shown again, and when it gains or loses the focus.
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
  std::string title() const;

 private:
  struct Widgets;
  friend struct DesktopWindowCallbacks;
  std::string modelSignature() const;
  DevicePainter painter() const { return DevicePainter(scale_, free_); }
  void reportWindowState();
  // Whether the window lies on a workspace other than the current one
  // (X11 window managers that follow the EWMH say so in properties).
  void checkWorkspace();
  void statusBandTapped();
  // Sizes the window, the band and the zoom for the device's screen.
  void layoutForScreen();
  void applyTitle();
  void allocated(int width, int height);
  bool keyPressed(unsigned keyval, unsigned state);
  // Turns newly played haptics into a log line and a brief mark.
  void collectHaptics();

  std::shared_ptr<WebKitPage> page_;
  std::weak_ptr<WebHostViewController> root_;
  double scale_ = 1;
  bool free_ = false;  // the window device
  uikit::Size screen_;
  std::string title_ = "Travine";
  std::string revealKey_;
  std::function<void()> onScreenChanged_;
  std::function<void(uikit::Size)> onResized_;
  std::function<void()> onRotateKey_;
  std::unique_ptr<Widgets> w_;
  std::string lastSignature_;
  std::function<void()> onClose_;
  std::function<void(bool, bool)> onWindowState_;
  bool visible_ = true;     // neither iconified nor withdrawn
  bool elsewhere_ = false;  // on another workspace
  bool focused_ = true;
  bool sawFocus_ = false;
  bool relayingOut_ = false;
  struct Waiter {
    int framesLeft;
    std::function<void()> task;
  };
  std::vector<Waiter> waiters_;
  std::unique_ptr<DesktopSheets> sheets_;
  std::vector<HapticMark> hapticMarks_;
  size_t hapticsSeen_ = 0;
};

// Pixels per point that fit a device screen of `width` x `height` points
// on the current display: the largest of 1, 3/4, 1/2, 1/4 that fits and
// puts both sides on whole pixels (so the page's viewport is the screen's
// points exactly), else the largest that fits.
double fittingScale(double width, double height);
// The same for a work area of `areaWidth` x `areaHeight` pixels.
double fittingScaleIn(double width, double height, double areaWidth, double areaHeight);
