// Receives the scene events the application shell forwards and turns URLs
// into OpenUrlNotification / OpenUniversalLinkNotification posts, remembering
// the latest URL in the HostAppDelegateRelay.
#pragma once

#include <memory>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/uikit/scene.h"

class HostSceneForwarder {
 public:
  static HostSceneForwarder& shared();

  void sceneWillConnect(const std::shared_ptr<uikit::Scene>& scene, const std::shared_ptr<uikit::SceneSession>& session,
                        const uikit::ConnectionOptions& options);
  void sceneOpenURLContexts(const std::shared_ptr<uikit::Scene>& scene,
                            const std::vector<uikit::OpenURLContext>& contexts);
  void sceneContinueUserActivity(const std::shared_ptr<uikit::Scene>& scene, const uikit::UserActivity& activity);

  // How many times each operation was called; for tests and inspection.
  struct Counts {
    int willConnect = 0;
    int openURLContexts = 0;
    int continueUserActivity = 0;
  };
  Counts counts() const;
  void resetCounts();

 private:
  void openUrl(const uikit::OpenURLContext& context);
  void openUniversalLink(const foundation::URL& url);
  void continueActivity(const uikit::UserActivity& activity);
  mutable dispatch::Mutex mutex_;
  Counts counts_ GUARDED_BY(mutex_);
};
