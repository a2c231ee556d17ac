/*
 * Gives the scene its window and root controller before the forwarder hears of the connection.
 * Later URL and activity events go straight to the same shared forwarder.
 */
#include "app/scene_delegate.h"

#include "host/host_scene_forwarder.h"
#include "host/web_host_view_controller.h"

void SceneDelegate::sceneWillConnect(const std::shared_ptr<uikit::Scene>& scene,
                                     const std::shared_ptr<uikit::SceneSession>& session,
                                     const uikit::ConnectionOptions& options) {
  auto windowScene = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
  // Any other kind of scene ends here, without a window and without the forwarder being told.
  if (!windowScene) return;
  window = uikit::Window::create(windowScene);
  if (window) window->setRootViewController(std::make_shared<WebHostViewController>());
  if (window) window->makeKeyAndVisible();
  // Reached even when no window could be created, since just the two steps above depend on it.
  HostSceneForwarder::shared().sceneWillConnect(scene, session, options);
}

void SceneDelegate::sceneOpenURLContexts(const std::shared_ptr<uikit::Scene>& scene,
                                         const std::vector<uikit::OpenURLContext>& contexts) {
  HostSceneForwarder::shared().sceneOpenURLContexts(scene, contexts);
}

void SceneDelegate::sceneContinueUserActivity(const std::shared_ptr<uikit::Scene>& scene,
                                              const uikit::UserActivity& activity) {
  HostSceneForwarder::shared().sceneContinueUserActivity(scene, activity);
}
