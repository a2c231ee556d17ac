// The window-scene delegate: gives its scene a window with a new
// WebHostViewController as root and forwards the scene's URL and
// user-activity events to the HostSceneForwarder.
#pragma once

#include <memory>

#include "platform/uikit/scene.h"
#include "platform/uikit/window.h"

class SceneDelegate : public uikit::SceneDelegate {
 public:
  std::shared_ptr<uikit::Window> window;

  void sceneWillConnect(const std::shared_ptr<uikit::Scene>& scene, const std::shared_ptr<uikit::SceneSession>& session,
                        const uikit::ConnectionOptions& options) override;
  void sceneOpenURLContexts(const std::shared_ptr<uikit::Scene>& scene,
                            const std::vector<uikit::OpenURLContext>& contexts) override;
  void sceneContinueUserActivity(const std::shared_ptr<uikit::Scene>& scene,
                                 const uikit::UserActivity& activity) override;
};
