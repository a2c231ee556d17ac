// Scenes: sessions with roles, the scene configuration that names a delegate
// class, window scenes with their windows, and the values that scene
// callbacks carry (open-URL contexts, user activities, connection options).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

namespace uikit {

inline constexpr const char* kWindowSceneSessionRoleApplication = "UIWindowSceneSessionRoleApplication";
inline constexpr const char* kOpenURLOptionsSourceApplicationKey = "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* kOpenURLOptionsOpenInPlaceKey = "UIApplicationOpenURLOptionsOpenInPlaceKey";
inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class Window;
class Scene;
class SceneSession;
class StatusBarManager;

struct OpenURLContext {
  foundation::URL url;
  // Keyed by the open-URL option keys; values as the system gave them.
  foundation::Dictionary options;
};

struct UserActivity {
  std::string activityType;
  std::optional<foundation::URL> webpageURL;
};

struct ConnectionOptions {
  std::vector<OpenURLContext> urlContexts;
  std::vector<UserActivity> userActivities;
};

class SceneDelegate {
 public:
  virtual ~SceneDelegate() = default;
  virtual void sceneWillConnect(const std::shared_ptr<Scene>&, const std::shared_ptr<SceneSession>&,
                                const ConnectionOptions&) {}
  virtual void sceneOpenURLContexts(const std::shared_ptr<Scene>&, const std::vector<OpenURLContext>&) {}
  virtual void sceneContinueUserActivity(const std::shared_ptr<Scene>&, const UserActivity&) {}
};

class SceneConfiguration {
 public:
  SceneConfiguration(std::string name, std::string role) : name_(std::move(name)), role_(std::move(role)) {}
  const std::string& name() const { return name_; }
  const std::string& role() const { return role_; }
  // The delegate's class name, resolved through the class registry.
  const std::string& delegateClass() const { return delegateClass_; }
  void setDelegateClass(std::string name) { delegateClass_ = std::move(name); }

 private:
  std::string name_;
  std::string role_;
  std::string delegateClass_;
};

class SceneSession {
 public:
  SceneSession(std::string role, std::string identifier) : role_(std::move(role)), id_(std::move(identifier)) {}
  const std::string& role() const { return role_; }
  const std::string& persistentIdentifier() const { return id_; }

 private:
  std::string role_;
  std::string id_;
};

class Scene : public std::enable_shared_from_this<Scene> {
 public:
  explicit Scene(std::shared_ptr<SceneSession> session) : session_(std::move(session)) {}
  virtual ~Scene() = default;
  const std::shared_ptr<SceneSession>& session() const { return session_; }
  // The scene keeps its delegate alive.
  std::shared_ptr<SceneDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<SceneDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::shared_ptr<SceneSession> session_;
  std::shared_ptr<SceneDelegate> delegate_;
};

class WindowScene : public Scene {
 public:
  using Scene::Scene;
  std::vector<std::shared_ptr<Window>> windows() const;
  void addWindow(const std::shared_ptr<Window>& window);
  // The window of this scene last made key, while it lives.
  std::shared_ptr<Window> keyWindow() const;
  void setKeyWindow(const std::shared_ptr<Window>& window);
  // Created on first use; lives as long as the scene.
  std::shared_ptr<StatusBarManager> statusBarManager();

 private:
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  std::shared_ptr<StatusBarManager> statusBarManager_;
};

}  // namespace uikit
