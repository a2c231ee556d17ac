// The application object: state, delegate, connected scenes and key window,
// plus the system side that drives it (launch, scene connection, state
// changes posted in the device's order). UIApplicationMain is the entry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/scene.h"

namespace uikit {

inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

enum class ApplicationState { active = 0, inactive = 1, background = 2 };

class Application;
class Window;

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(Application&, const foundation::Dictionary& /*options*/) { return true; }
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willTerminate(Application&) {}
  // The delegate's own window, for apps without scenes; none by default.
  virtual std::shared_ptr<Window> window() const { return nullptr; }
  virtual SceneConfiguration configurationForConnecting(Application&, const std::shared_ptr<SceneSession>& session,
                                                        const ConnectionOptions&) {
    return SceneConfiguration("Default Configuration", session->role());
  }
};

class Application {
 public:
  static Application& shared();

  ApplicationState applicationState() const;
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  std::vector<std::shared_ptr<Scene>> connectedScenes() const;
  std::shared_ptr<Window> keyWindow() const;
  void setKeyWindow(const std::shared_ptr<Window>& window);

  // ---- the system's side, used by the hosts and tests

  // Creates a session with `role`, asks the delegate for its configuration,
  // creates the scene and its delegate from the configuration's class name
  // and delivers will-connect. A window scene when `windowScene` is true.
  std::shared_ptr<Scene> connectScene(const std::string& role, bool windowScene, const ConnectionOptions& options);
  // Moves to `state`, posting the notifications (and calling the delegate)
  // for every step on the way, in the device's order.
  void transitionTo(ApplicationState state);
  // The end of the app as the device ends one that is still running: to the
  // background first (each step's notifications as above), then the
  // delegate's will-terminate and its notification. Once only.
  void terminate();
  bool terminating() const { return terminating_; }
  // Forgets scenes and state; for tests.
  void reset();

 private:
  void setState(ApplicationState state);
  ApplicationState state_ = ApplicationState::inactive;
  bool terminating_ = false;
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::shared_ptr<Scene>> scenes_;
  std::weak_ptr<Window> keyWindow_;
  int nextSession_ = 1;
};

// What UIApplicationMain runs after launching: the host's event loop. It
// returns when the host is done.
using ApplicationRunner = std::function<int(Application&)>;
void setApplicationRunner(ApplicationRunner runner);

// Creates the application and its delegate from `delegateClassName`
// (registered with the class registry), finishes launching, connects the
// first window scene, becomes active, then runs the installed runner.
int UIApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::string& delegateClassName);

}  // namespace uikit
