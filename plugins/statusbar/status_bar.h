// The status-bar controller the StatusBar plugin owns: style, visibility and
// animation (held by the bridge), the background view that fills the band
// when the web view does not lie under it, and the web view's geometry.
// Main queue, except setStyle, which only sets the bridge's style property.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/uikit/color.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/view.h"
#include "plugin/bridge_handle.h"

struct StatusBarConfig {
  bool overlaysWebView = true;
  uikit::Color backgroundColor = uikit::Color::black();
  StatusBarStyle style = StatusBarStyle::defaultStyle;
};

struct StatusBarInfo {
  std::optional<bool> overlays;
  std::optional<bool> visible;
  std::optional<std::string> style;
  std::optional<std::string> color;
  std::optional<double> height;
};

// "dark"/"lightcontent" and "light"/"darkcontent" in any case; default otherwise.
StatusBarStyle styleFromString(std::string_view text);
// "DARK", "LIGHT" or "DEFAULT": the page colour behind the bar, not its text.
std::string styleName(std::optional<StatusBarStyle> style);
// Exactly "NONE" and "SLIDE"; everything else fades.
StatusBarAnimation animationFromString(std::string_view name);
// "#RRGGBB" when opaque, "#RRGGBBAA" otherwise; absent without components.
std::optional<std::string> hex(const uikit::Color& color);

class StatusBar : public std::enable_shared_from_this<StatusBar> {
 public:
  // The observers need a weak reference to the controller, so construction
  // goes through here.
  static std::shared_ptr<StatusBar> create(std::weak_ptr<BridgeHandle> bridge, StatusBarConfig config);
  ~StatusBar();
  StatusBar(const StatusBar&) = delete;
  StatusBar& operator=(const StatusBar&) = delete;

  std::weak_ptr<BridgeHandle> bridge;
  bool isOverlayingWebview = true;
  uikit::Color backgroundColor = uikit::Color::black();
  std::shared_ptr<uikit::View> backgroundView;
  std::vector<foundation::ObserverToken> observers;

  void setStyle(StatusBarStyle style);
  void setBackgroundColor(const uikit::Color& color);
  void setAnimation(std::string_view name);
  void hide(std::string_view animation);
  void show(std::string_view animation);
  StatusBarInfo getInfo();
  void setOverlaysWebView(bool overlay);
  void resizeWebView();
  uikit::Rect getStatusBarFrame();

  // Seconds between a visibility or size change and the layout that follows.
  static constexpr double kLayoutDelay = 0.1;

 private:
  explicit StatusBar(std::weak_ptr<BridgeHandle> bridge);
  void setupObservers(const StatusBarConfig& config);
  void applyConfig(const StatusBarConfig& config);
  void updateAfterTransition();
  void attachBackgroundView();
};
