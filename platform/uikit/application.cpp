/*
 * Drives the simulated application from launch to termination. UIApplicationMain builds the
 * delegate from its class name and lets it finish launching, then either hands control to an
 * installed runner or connects one window scene and goes active itself. State moves one step at a
 * time between active, inactive and background, and at each step the state is set first, the
 * delegate is called second and the notification is posted last. All of it works on the single
 * shared Application.
 */
#include "platform/uikit/application.h"

#include "platform/foundation/class_registry.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/window.h"

namespace uikit {

namespace {
ApplicationRunner& runner() {
  // Built on first use, so a runner can be installed before main begins. It stays empty until
  // then, which UIApplicationMain tests for.
  static ApplicationRunner r;
  return r;
}
}  // namespace

Application& Application::shared() {
  static Application app;
  return app;
}

ApplicationState Application::applicationState() const {
  UIKIT_ASSERT_MAIN();
  return state_;
}

std::vector<std::shared_ptr<Scene>> Application::connectedScenes() const {
  UIKIT_ASSERT_MAIN();
  return scenes_;
}

std::shared_ptr<Window> Application::keyWindow() const {
  UIKIT_ASSERT_MAIN();
  // Null once the window has been destroyed, because the application holds it only weakly.
  return keyWindow_.lock();
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
  UIKIT_ASSERT_MAIN();
  keyWindow_ = window;
}

std::shared_ptr<Scene> Application::connectScene(const std::string& role, bool windowScene,
                                                 const ConnectionOptions& options) {
  UIKIT_ASSERT_MAIN();
  // The first identifier is "session-1". reset() leaves the counter running, so identifiers do not
  // repeat within the process.
  auto session = std::make_shared<SceneSession>(role, "session-" + std::to_string(nextSession_++));
  std::optional<SceneConfiguration> config;
  if (delegate_) config = delegate_->configurationForConnecting(*this, session, options);
  std::shared_ptr<Scene> scene = windowScene ? std::make_shared<WindowScene>(session)
                                             : std::make_shared<Scene>(session);
  // Without an application delegate, or with an empty class name, the scene simply has no
  // delegate. An unregistered name is logged and the scene is still connected.
  if (config && !config->delegateClass().empty()) {
    auto sceneDelegate = foundation::ClassRegistry::shared().create<SceneDelegate>(config->delegateClass());
    if (!sceneDelegate) foundation::systemLog("Unknown scene delegate class " + config->delegateClass());
    scene->setDelegate(sceneDelegate);
  }
  // Listed before the delegate is told, so connectedScenes() already includes the scene during
  // sceneWillConnect.
  scenes_.push_back(scene);
  if (auto d = scene->delegate()) d->sceneWillConnect(scene, session, options);
  return scene;
}

void Application::setState(ApplicationState state) { state_ = state; }

void Application::transitionTo(ApplicationState target) {
  UIKIT_ASSERT_MAIN();
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto post = [&](const char* name) { center.post(name, {}, {}, this); };
  // Each pass takes one step and reads the state again. From background to active the delegate
  // gets willEnterForeground while inactive, then didBecomeActive while active. If the target is
  // already the current state, nothing is called or posted.
  while (state_ != target) {
    switch (state_) {
      case ApplicationState::active:
        // Leaving active always passes through inactive first.
        setState(ApplicationState::inactive);
        if (delegate_) delegate_->willResignActive(*this);
        post(kApplicationWillResignActiveNotification);
        break;
      case ApplicationState::inactive:
        if (target == ApplicationState::active) {
          setState(ApplicationState::active);
          if (delegate_) delegate_->didBecomeActive(*this);
          post(kApplicationDidBecomeActiveNotification);
        } else {
          setState(ApplicationState::background);
          if (delegate_) delegate_->didEnterBackground(*this);
          post(kApplicationDidEnterBackgroundNotification);
        }
        break;
      case ApplicationState::background:
        setState(ApplicationState::inactive);
        if (delegate_) delegate_->willEnterForeground(*this);
        post(kApplicationWillEnterForegroundNotification);
        break;
    }
  }
}

void Application::terminate() {
  UIKIT_ASSERT_MAIN();
  if (terminating_) return;
  // Set before the transition, so a callback that calls terminate() again returns at once.
  terminating_ = true;
  transitionTo(ApplicationState::background);
  if (delegate_) delegate_->willTerminate(*this);
  foundation::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, {}, {}, this);
}

void Application::reset() {
  // Clears the fields directly: no delegate call and no notification. The installed runner stays.
  terminating_ = false;
  scenes_.clear();
  keyWindow_.reset();
  delegate_.reset();
  state_ = ApplicationState::inactive;
}

void setApplicationRunner(ApplicationRunner r) { runner() = std::move(r); }

int UIApplicationMain(int /*argc*/, char** /*argv*/, const std::optional<std::string>& /*principalClassName*/,
                      const std::string& delegateClassName) {
  auto& app = Application::shared();
  auto delegate = foundation::ClassRegistry::shared().create<ApplicationDelegate>(delegateClassName);
  if (!delegate) {
    foundation::systemLog("UIApplicationMain: unknown delegate class " + delegateClassName);
    return 1;
  }
  app.setDelegate(delegate);
  delegate->didFinishLaunching(app, {});
  // With a runner installed, no scene is connected and the state is not changed here; both are
  // left to the runner, whose result becomes the exit code.
  if (runner()) return runner()(app);
  app.connectScene(kWindowSceneSessionRoleApplication, true, {});
  app.transitionTo(ApplicationState::active);
  return 0;
}

}  // namespace uikit
