/*
 * Tracks a window scene's windows through weak references, so listing a window here does not keep
 * it alive and a destroyed one vanishes from windows() and keyWindow().
 */
#include "platform/uikit/scene.h"

#include "platform/uikit/main_thread.h"
#include "platform/uikit/status_bar_manager.h"
#include "platform/uikit/window.h"

namespace uikit {

std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
  UIKIT_ASSERT_MAIN();
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void WindowScene::addWindow(const std::shared_ptr<Window>& window) {
  UIKIT_ASSERT_MAIN();
  // Dead entries are skipped when read but erased only here, which keeps the list from growing as
  // windows come and go.
  std::erase_if(windows_, [](const auto& w) { return w.expired(); });
  windows_.push_back(window);
}

std::shared_ptr<Window> WindowScene::keyWindow() const {
  UIKIT_ASSERT_MAIN();
  return keyWindow_.lock();
}

void WindowScene::setKeyWindow(const std::shared_ptr<Window>& window) {
  UIKIT_ASSERT_MAIN();
  keyWindow_ = window;
}

std::shared_ptr<StatusBarManager> WindowScene::statusBarManager() {
  UIKIT_ASSERT_MAIN();
  // Built on demand because shared_from_this() cannot work inside the scene's constructor.
  if (!statusBarManager_)
    statusBarManager_ = std::make_shared<StatusBarManager>(std::static_pointer_cast<WindowScene>(shared_from_this()));
  return statusBarManager_;
}

}  // namespace uikit
