/*
 * Connects scenes through the real application object and checks what the delegates make of them:
 * the configuration, the window with its controller and bridge, and the calls passed on. The
 * application, the environment and the forwarder are shared by the whole process, so the fixture
 * resets them around each test, and the expected counts start from zero.
 */
#include "app/scene_delegate.h"

#include <gtest/gtest.h>

#include "app/app_classes.h"
#include "app/app_delegate.h"
#include "host/bridge_host.h"
#include "host/host_environment.h"
#include "host/host_scene_forwarder.h"
#include "host/web_host_view_controller.h"
#include "platform/uikit/application.h"
#include "tests/support/virtual_main.h"

namespace {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerAppClasses();
    HostEnvironment::shared().reset();
    HostSceneForwarder::shared().resetCounts();
    app.reset();
    app.setDelegate(std::make_shared<AppDelegate>());
  }
  // Draining between the two resets lets work queued by the application's reset run before the
  // environment is reset.
  void TearDown() override {
    app.reset();
    main.drain();
    HostEnvironment::shared().reset();
  }
  // Gives null if the scene's delegate is of another type, has no window, or has a different kind
  // of root controller.
  std::shared_ptr<WebHostViewController> rootOf(const std::shared_ptr<uikit::Scene>& scene) {
    auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
    if (!delegate || !delegate->window) return nullptr;
    return std::dynamic_pointer_cast<WebHostViewController>(delegate->window->rootViewController());
  }

  // As a member it exists before SetUp and outlives TearDown, so both resets have a main queue.
  testing_support::VirtualMain main;
  uikit::Application& app = uikit::Application::shared();
};

TEST_F(SceneTest, ConfigurationCarriesTheSessionsOwnRole) {
  AppDelegate delegate;
  for (auto role : {"UIWindowSceneSessionRoleApplication", "CustomRole"}) {
    auto session = std::make_shared<uikit::SceneSession>(role, "s");
    auto config = delegate.configurationForConnecting(app, session, {});
    EXPECT_EQ(config.name(), "Default Configuration");
    EXPECT_EQ(config.role(), role);
    EXPECT_EQ(config.delegateClass(), "SceneDelegate");
  }
}

TEST_F(SceneTest, NonWindowSceneGetsNoWindowAndNoForwarding) {
  // The delegate is created even for this scene, so the missing window comes from sceneWillConnect
  // returning early.
  auto scene = app.connectScene("Other", false, {});
  auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
  ASSERT_TRUE(delegate);
  EXPECT_FALSE(delegate->window);
  EXPECT_EQ(HostSceneForwarder::shared().counts().willConnect, 0);
}

TEST_F(SceneTest, EachWindowSceneGetsItsOwnWindowControllerAndBridge) {
  auto first = app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  auto second = app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  auto a = rootOf(first), b = rootOf(second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(a->bridge(), b->bridge());
  EXPECT_TRUE(a->bridge()->plugin("App"));
  EXPECT_EQ(HostSceneForwarder::shared().counts().willConnect, 2);
  // Each connection makes its own window key, so the scene connected last holds the key window.
  EXPECT_EQ(app.keyWindow(), std::dynamic_pointer_cast<SceneDelegate>(second->delegate())->window);
}

TEST_F(SceneTest, SeveralUrlsReachTheForwarderInOneCall) {
  auto scene = app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  std::vector<uikit::OpenURLContext> contexts = {{*foundation::URL::parse("a://1"), {}},
                                                 {*foundation::URL::parse("a://2"), {}}};
  scene->delegate()->sceneOpenURLContexts(scene, contexts);
  // The forwarder counts calls, not URLs: two contexts in one call give 1.
  EXPECT_EQ(HostSceneForwarder::shared().counts().openURLContexts, 1);
  scene->delegate()->sceneContinueUserActivity(scene, {uikit::kUserActivityTypeBrowsingWeb,
                                                       foundation::URL::parse("https://example.com/x")});
  EXPECT_EQ(HostSceneForwarder::shared().counts().continueUserActivity, 1);
}

}  // namespace
