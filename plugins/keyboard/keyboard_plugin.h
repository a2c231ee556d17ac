// "Keyboard": reports the keyboard's show and hide to the page (plugin and
// DOM events), keeps the page usable while it is up by one of four resize
// modes, suppresses the form accessory bar, forces the keyboard appearance,
// switches page scrolling off, and paints the backdrop behind the keyboard.
// The accessory-bar and appearance changes replace methods of the web
// view's input classes, so they hold for the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/timer.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/class_runtime.h"
#include "platform/uikit/color.h"
#include "platform/uikit/scroll_view.h"
#include "plugin/plugin_base.h"

namespace uikit {
class Window;
}

enum class KeyboardResize : unsigned { none = 0, native = 1, body = 2, yarel = 3 };

class KeyboardPlugin : public PluginBase, public uikit::ScrollViewDelegate {
 public:
  // Written from the call queue and read on the main queue, hence atomic.
  std::atomic<bool> disableScroll{false};
  std::atomic<bool> hideFormAccessoryBar{false};
  std::atomic<bool> keyboardIsVisible{false};
  // Main queue only.
  int32_t paddingBottom = 0;
  std::atomic<KeyboardResize> keyboardResizes{KeyboardResize::none};
  std::optional<std::string> keyboardStyle() const;

  using PluginBase::PluginBase;
  ~KeyboardPlugin() override;

  std::string getIdentifier() const override { return "KeyboardPlugin"; }
  std::string getJsName() const override { return "Keyboard"; }
  std::vector<PluginMethodEntry> getPluginMethods() const override;
  void load() override;
  bool invoke(const std::string& method, const PluginCallRef& call) override;

  void show(const PluginCallRef& call);
  void hide(const PluginCallRef& call);
  void setAccessoryBarVisible(const PluginCallRef& call);
  void setStyle(const PluginCallRef& call);
  void setResizeMode(const PluginCallRef& call);
  void getResizeMode(const PluginCallRef& call);
  void setScroll(const PluginCallRef& call);

  std::shared_ptr<uikit::Window> currentKeyWindow() const;
  static bool isIPad();
  static bool shouldIgnoreResizeForHeight(double height);
  void resetScrollView();
  void setKeyboardHeight(int height, double delay);
  void _updateFrame();
  void resizeElement(const std::string& element, int paddingBottom, int screenHeight);
  void setHideFormAccessoryBar(bool hide);
  void setDisableScroll(bool disable);
  void scrollViewDidScroll(uikit::ScrollView& scrollView) override;
  void changeKeyboardStyle(const std::optional<std::string>& style);

  void onKeyboardWillShow(const foundation::Notification& notification);
  void onKeyboardDidShow(const foundation::Notification& notification);
  void onKeyboardWillHide(const foundation::Notification& notification);
  void onKeyboardDidHide(const foundation::Notification& notification);

  // The backdrop behind the web view and the keyboard.
  void updateBackdropColor();
  void updateBackdropColorFromDOM();
  void forceBackdropColor(const uikit::Color& color);
  static uikit::Color colorFromCssColorString(const std::string& text);

  static const char* resizeName(KeyboardResize mode);

  // Process-wide: shared by every instance. Main queue only, except the
  // saved accessory-view slots, which a lock of their own guards.
  static std::shared_ptr<dispatch::Timer> hideTimer;
  static double iPadKeyboardHeight;
  static runtime::IMP savedUIAccessoryView;
  static runtime::IMP savedWKAccessoryView;
  static std::string UIClassString;
  static std::string WKClassString;
  static std::string UITraitsClassString;

 private:
  // The height a will-show or did-show reports; `store` keeps the iPad
  // overlap for later will-shows.
  double keyboardHeightFrom(const foundation::Notification& notification, bool store, const char* quickTypeLine);
  std::weak_ptr<KeyboardPlugin> weakSelf();
  // The window this page's web view lies in (the key window when it lies in
  // none): each page is laid out against its own window.
  std::shared_ptr<uikit::Window> layoutWindow() const;
  // After a size transition of this page's root view, the layout is done
  // again once the status bar has laid the web view out for the new size.
  void observeSizeTransitions();

  // Main queue only: native mode has shortened the web view's frame, which
  // must come back in full when the mode changes or the keyboard goes.
  bool frameShortened_ = false;

  mutable std::mutex styleMutex_;
  std::optional<std::string> keyboardStyle_;
};
