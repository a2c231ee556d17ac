/*
 * Ties a window to its scene, its root controller and the application's key-window state. Creation
 * registers the window with the scene, setting a root controller swaps its view into the window,
 * and making the window key tells both application and scene before the controller hears that it
 * appeared. Safe-area insets depend on the scene's status-bar state.
 */
#include "platform/uikit/window.h"

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/application.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/status_bar_manager.h"

namespace uikit {

std::shared_ptr<Window> Window::create(const std::shared_ptr<WindowScene>& scene) {
  UIKIT_ASSERT_MAIN();
  auto window = std::make_shared<Window>(Screen::main().bounds());
  window->scene_ = scene;
  if (scene) scene->addWindow(window);
  return window;
}

std::shared_ptr<ViewController> Window::rootViewController() const {
  UIKIT_ASSERT_MAIN();
  return root_;
}

EdgeInsets Window::safeAreaInsets() const {
  UIKIT_ASSERT_MAIN();
  // A value set on the window wins over the screen's edges.
  if (const auto& set = setSafeAreaInsetsValue()) return *set;
  auto scene = scene_.lock();
  auto manager = scene ? scene->statusBarManager() : nullptr;
  auto& screen = Screen::main();
  // Without a scene or manager the bar counts as shown.
  return safeAreaOverlap(convertToScreen(bounds()), screen.safeAreaInsets(!manager || !manager->isStatusBarHidden()),
                         screen.bounds().size);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  UIKIT_ASSERT_MAIN();
  // Checking first avoids loading the old controller's view only to remove it.
  if (root_ && root_->isViewLoaded()) root_->view()->removeFromSuperview();
  root_ = std::move(controller);
  if (root_) {
    // This loads the view if needed, so assigning a root controller can run its loading hooks.
    auto v = root_->view();
    v->setFrame(bounds());
    addSubview(v);
  }
}

void Window::makeKeyAndVisible() {
  UIKIT_ASSERT_MAIN();
  setHidden(false);
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::shared().setKeyWindow(self);
  if (auto scene = scene_.lock()) scene->setKeyWindow(self);
  // The root view appears once the window is on screen, a turn later.
  if (root_) {
    std::weak_ptr<ViewController> weak = root_;
    // The weak capture means a controller released before that turn gets no call.
    dispatch::mainQueue().async([weak] {
      if (auto root = weak.lock()) root->viewDidAppear(false);
    });
  }
}

bool Window::isKeyWindow() const {
  UIKIT_ASSERT_MAIN();
  return Application::shared().keyWindow().get() == this;
}

std::shared_ptr<WindowScene> Window::windowScene() const {
  UIKIT_ASSERT_MAIN();
  return scene_.lock();
}

std::shared_ptr<Window> Window::window() const {
  return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(shared_from_this()));
}

}  // namespace uikit
