#include "platform/uikit/status_bar_manager.h"

#include "platform/uikit/main_thread.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace uikit {

bool StatusBarManager::isStatusBarHidden() const {
  UIKIT_ASSERT_MAIN();
  auto scene = scene_.lock();
  // A device without a bar (a phone turned sideways, a desktop window)
  // never shows one.
  if (!scene || !Device::profile().hasStatusBar()) return true;
  auto window = scene->keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  // With no controller to ask, the system shows the bar.
  return root && root->prefersStatusBarHidden();
}

Rect StatusBarManager::statusBarFrame() const {
  UIKIT_ASSERT_MAIN();
  auto scene = scene_.lock();
  if (!scene || isStatusBarHidden()) return Rect{};
  auto window = scene->keyWindow();
  // A scene without a key window still shows the bar, so the main screen gives its width.
  double width = window ? window->bounds().width() : Screen::main().bounds().width();
  return Rect::make(0, 0, width, Device::profile().statusBarHeight);
}

}  // namespace uikit
