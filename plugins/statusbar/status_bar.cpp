/*
 * Keeps the band behind the status bar and the web view's frame in step with the bar's visibility,
 * overlay mode and size. Requests change the bridge's properties or the controller's own overlay
 * flag and colour; the geometry is then worked out afresh from the live window. Hide, show and
 * size transitions put that layout off by kLayoutDelay, while an overlay change lays out at once.
 * The configuration takes effect at each did-appear notification, not at construction. Observers
 * and delayed steps hold the controller weakly, so they do nothing once it is gone.
 */
#include "plugins/statusbar/status_bar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/status_bar_manager.h"
#include "platform/uikit/view_controller.h"
#include "platform/uikit/window.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_notifications.h"

StatusBarStyle styleFromString(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values, so each byte goes through unsigned char first.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "dark" || lower == "lightcontent") return StatusBarStyle::lightContent;
  if (lower == "light" || lower == "darkcontent") return StatusBarStyle::darkContent;
  return StatusBarStyle::defaultStyle;
}

// An empty optional equals neither style, so an absent bridge reads as "DEFAULT".
std::string styleName(std::optional<StatusBarStyle> style) {
  if (style == StatusBarStyle::lightContent) return "DARK";
  if (style == StatusBarStyle::darkContent) return "LIGHT";
  return "DEFAULT";
}

StatusBarAnimation animationFromString(std::string_view name) {
  if (name == "NONE") return StatusBarAnimation::none;
  if (name == "SLIDE") return StatusBarAnimation::slide;
  return StatusBarAnimation::fade;
}

std::optional<std::string> hex(const uikit::Color& color) {
  const auto& components = color.components();
  if (!components) return std::nullopt;
  // std::clamp passes NaN through and lround has no defined result for it, so NaN becomes 0 first.
  auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  // lround rounds half away from zero: 0.5 alpha gives 0x80.
  auto byte = [](double v) { return static_cast<long>(std::lround(v * 255)); };
  double alpha = clamp(components->alpha);
  long r = byte(clamp(components->red)), g = byte(clamp(components->green)), b = byte(clamp(components->blue));
  // Exactly '#', eight digits and the terminator. It suffices because clamping keeps each channel
  // within two hex digits.
  char text[10];
  // Tested before rounding: an alpha of 0.999 still prints eight digits, ending in FF, while 1.5
  // has been clamped to 1 and prints six.
  if (alpha == 1.0)
    std::snprintf(text, sizeof text, "#%02lX%02lX%02lX", r, g, b);
  else
    std::snprintf(text, sizeof text, "#%02lX%02lX%02lX%02lX", r, g, b, byte(alpha));
  return std::string(text);
}

namespace {

// The root view, only when already loaded: loading it here would start a
// second bridge.
std::shared_ptr<uikit::View> rootView(const std::shared_ptr<BridgeHandle>& bridge) {
  auto vc = bridge ? bridge->viewController() : nullptr;
  return vc && vc->isViewLoaded() ? vc->view() : nullptr;
}

// Null at any missing link: no bridge, root view not loaded, or view not in a window. Callers take
// that as "no geometry yet".
std::shared_ptr<uikit::WindowScene> sceneShowing(const std::shared_ptr<BridgeHandle>& bridge) {
  auto view = rootView(bridge);
  auto window = view ? view->window() : nullptr;
  return window ? window->windowScene() : nullptr;
}

}  // namespace

StatusBar::StatusBar(std::weak_ptr<BridgeHandle> b) : bridge(std::move(b)) {}

std::shared_ptr<StatusBar> StatusBar::create(std::weak_ptr<BridgeHandle> bridge, StatusBarConfig config) {
  // Two steps, because weak_from_this is empty until a shared_ptr owns the object; observers set
  // up in the constructor would never reach it.
  std::shared_ptr<StatusBar> controller(new StatusBar(std::move(bridge)));
  controller->setupObservers(config);
  return controller;
}

StatusBar::~StatusBar() {
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (const auto& token : observers) center.removeObserver(token);
}

void StatusBar::setupObservers(const StatusBarConfig& config) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<StatusBar> weak = weak_from_this();
  // The bridge posts with its root controller as sender. With several
  // scenes each controller must answer only its own root view.
  const void* sender = nullptr;
  // dynamic_cast to void gives the address of the complete object, so the sender does not depend
  // on which base pointer was at hand.
  if (auto b = bridge.lock())
    if (auto vc = b->viewController()) sender = dynamic_cast<const void*>(vc.get());

  // The configuration is captured by value and applied again at each appearance, which overrides
  // whatever the page changed in between.
  observers.push_back(
      center.addObserver(ViewDidAppearNotification, sender, nullptr, [weak, config](const foundation::Notification&) {
        if (auto self = weak.lock()) self->applyConfig(config);
      }));
  observers.push_back(
      center.addObserver(StatusBarTappedNotification, sender, nullptr, [weak](const foundation::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        if (auto b = self->bridge.lock()) b->firePageEvent("statusTap", "window", std::nullopt);
      }));
  observers.push_back(
      center.addObserver(ViewWillTransitionNotification, sender, nullptr, [weak](const foundation::Notification&) {
        // The notification comes before the new size is in place, so measuring here would give the
        // old bounds.
        dispatch::mainQueue().asyncAfter(kLayoutDelay, [weak] {
          if (auto self = weak.lock()) self->updateAfterTransition();
        });
      }));
}

void StatusBar::applyConfig(const StatusBarConfig& config) {
  setStyle(config.style);
  // Set before the overlay mode, so a background view created by the next call starts in this
  // colour.
  setBackgroundColor(config.backgroundColor);
  setOverlaysWebView(config.overlaysWebView);
}

void StatusBar::updateAfterTransition() {
  if (backgroundView) backgroundView->setFrame(getStatusBarFrame());
  resizeWebView();
}

void StatusBar::setStyle(StatusBarStyle style) {
  if (auto b = bridge.lock()) b->setStatusBarStyle(style);
}

void StatusBar::setBackgroundColor(const uikit::Color& color) {
  // Kept even without a view; setOverlaysWebView reads it when it creates one.
  backgroundColor = color;
  if (backgroundView) backgroundView->setBackgroundColor(color);
}

void StatusBar::setAnimation(std::string_view name) {
  if (auto b = bridge.lock()) b->setStatusBarAnimation(animationFromString(name));
}

void StatusBar::hide(std::string_view animation) {
  UIKIT_ASSERT_MAIN();
  // Stored before the early return: hiding a hidden bar still changes the animation but schedules
  // no layout.
  setAnimation(animation);
  auto b = bridge.lock();
  if (!b || !b->statusBarVisible()) return;
  b->setStatusBarVisible(false);
  std::weak_ptr<StatusBar> weak = weak_from_this();
  dispatch::mainQueue().asyncAfter(kLayoutDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->resizeWebView();
    if (self->backgroundView) {
      self->backgroundView->removeFromSuperview();
      // The hidden flag outlasts the detachment, so turning overlay off while the bar is hidden
      // attaches the view without showing it.
      self->backgroundView->setHidden(true);
    }
  });
}

void StatusBar::show(std::string_view animation) {
  UIKIT_ASSERT_MAIN();
  setAnimation(animation);
  auto b = bridge.lock();
  if (!b || b->statusBarVisible()) return;
  b->setStatusBarVisible(true);
  // Held weakly like every deferred step: a strong hold would keep a
  // closing bridge alive into the layout pass.
  std::weak_ptr<StatusBar> weak = weak_from_this();
  dispatch::mainQueue().asyncAfter(kLayoutDelay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->resizeWebView();
    if (!self->isOverlayingWebview && self->backgroundView) {
      self->backgroundView->setFrame(self->getStatusBarFrame());
      self->attachBackgroundView();
    }
    // Done in overlay mode too, where the view stays detached, so that it is visible once overlay
    // is turned off.
    if (self->backgroundView) self->backgroundView->setHidden(false);
  });
}

StatusBarInfo StatusBar::getInfo() {
  UIKIT_ASSERT_MAIN();
  auto b = bridge.lock();
  // Without a bridge the result is "DEFAULT", not visible and height 0, while overlay and colour
  // still come from the controller.
  StatusBarInfo info;
  info.style = styleName(b ? std::optional(b->statusBarStyle()) : std::nullopt);
  info.overlays = isOverlayingWebview;
  info.visible = b ? b->statusBarVisible() : false;
  info.color = hex(backgroundColor);
  info.height = getStatusBarFrame().height();
  return info;
}

void StatusBar::attachBackgroundView() {
  auto b = bridge.lock();
  auto web = b ? b->webView() : nullptr;
  auto parent = web ? web->superview() : nullptr;
  if (parent && backgroundView) parent->addSubview(backgroundView);
}

void StatusBar::setOverlaysWebView(bool overlay) {
  UIKIT_ASSERT_MAIN();
  // The flag starts as true, so a configuration that asks for overlay does nothing on the first
  // appearance.
  if (overlay == isOverlayingWebview) return;
  isOverlayingWebview = overlay;
  if (!overlay) {
    // Created on first need and kept through later switches, which only detach and attach it.
    if (!backgroundView) {
      backgroundView = std::make_shared<uikit::View>(getStatusBarFrame());
      backgroundView->setBackgroundColor(backgroundColor);
      // Stretches with the parent's width and stays at its top with a fixed height.
      backgroundView->setAutoresizingMask(uikit::flexibleWidth | uikit::flexibleBottomMargin);
      auto b = bridge.lock();
      backgroundView->setHidden(!b || !b->statusBarVisible());
    }
    attachBackgroundView();
  } else if (backgroundView) {
    backgroundView->removeFromSuperview();
  }
  resizeWebView();
}

void StatusBar::resizeWebView() {
  UIKIT_ASSERT_MAIN();
  auto b = bridge.lock();
  auto scene = sceneShowing(b);
  auto keyWindow = scene ? scene->keyWindow() : nullptr;
  // A key window was reached through the bridge, so b is not null below this point.
  if (!keyWindow) return;
  auto web = b->webView();
  if (!web) return;
  auto bounds = keyWindow->bounds();
  if (auto view = rootView(b)) view->setFrame(bounds);
  // Back to the full window before the offset is taken off, or repeated calls would shrink the
  // page: 844 less 47 is 797, and a second pass would give 750.
  web->setFrame(bounds);

  double height = getStatusBarFrame().height();
  auto frame = web->frame();
  double offset = height;
  if (isOverlayingWebview) {
    double inset = web->safeAreaInsets().top;
    // The page lies under the bar; only the part of the bar that the safe
    // area does not already cover pushes it down.
    if (inset > height || inset <= 0)
      offset = 0;
    else if (inset == 40)
      offset = 20;
    else
      offset = height - inset;
  }
  // Height shrinks by what the top moves down, so the bottom edge stays at the window's.
  web->setFrame(uikit::Rect::make(frame.minX(), offset, frame.width(), frame.height() - offset));
}

uikit::Rect StatusBar::getStatusBarFrame() {
  UIKIT_ASSERT_MAIN();
  auto scene = sceneShowing(bridge.lock());
  auto manager = scene ? scene->statusBarManager() : nullptr;
  // An empty rectangle has height 0, so without a scene the layout and getInfo see no bar.
  return manager ? manager->statusBarFrame() : uikit::Rect{};
}
