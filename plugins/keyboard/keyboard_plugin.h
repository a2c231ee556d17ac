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

#include "platform/dispatch/mutex.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/notification_center.h"
#include "platform/uikit/color.h"
#include "platform/uikit/scroll_view.h"
#include "plugin/plugin_base.h"
#include "plugins/keyboard/keyboard_layout.h"
#include "plugins/keyboard/keyboard_process_state.h"

namespace uikit {
class Window;
}

class KeyboardPlugin : public PluginBase, public uikit::ScrollViewDelegate {
 public:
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

  // The plugin's state, for the page's answers and the host's inspection.
  bool disableScroll() const { return disableScroll_; }
  bool hideFormAccessoryBar() const { return hideFormAccessoryBar_; }
  bool keyboardIsVisible() const { return keyboardIsVisible_; }
  // Main queue only.
  int32_t paddingBottom() const {
    onMain_.check("KeyboardPlugin::paddingBottom");
    return paddingBottom_;
  }
  KeyboardResize keyboardResizes() const { return keyboardResizes_; }
  std::optional<std::string> keyboardStyle() const;

  // The iPad overlap a will-show stored for later will-shows, 0 when none.
  // Process-wide, like the keyboard itself; main queue only.
  static double iPadKeyboardHeight();
  // Forgets the process-wide keyboard state (the stored overlap, every
  // pending will-hide) for a run that starts afresh in the same process.
  // Main queue only.
  static void resetProcessState();
  // The process state this plugin uses, the shared one unless a test gives
  // it its own. Set before load.
  void setProcessState(std::shared_ptr<KeyboardProcessState> state);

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

  // Written at load and by methods on the call queue, read on the main queue.
  std::atomic<bool> disableScroll_{false};
  std::atomic<bool> hideFormAccessoryBar_{false};
  std::atomic<KeyboardResize> keyboardResizes_{KeyboardResize::none};
  // Declared for the page's view of the plugin; nothing writes it.
  std::atomic<bool> keyboardIsVisible_{false};
  dispatch::QueueChecker onMain_;
  std::shared_ptr<KeyboardProcessState> processState_ = KeyboardProcessState::shared();
  // The keyboard's notifications set it.
  int32_t paddingBottom_ GUARDED_BY(onMain_) = 0;
  // Native mode has shortened the web view's frame, which must come back in
  // full when the mode changes or the keyboard goes.
  bool frameShortened_ GUARDED_BY(onMain_) = false;

  // Written at load and by "setStyle" on the call queue, read from any thread.
  mutable dispatch::Mutex styleMutex_;
  std::optional<std::string> keyboardStyle_ GUARDED_BY(styleMutex_);
};
