// The application delegate: finishes launching and names "Default
// Configuration" with SceneDelegate for every connecting scene session.
#pragma once

#include <memory>

#include "platform/uikit/application.h"
#include "platform/uikit/window.h"

class AppDelegate : public uikit::ApplicationDelegate {
 public:
  // Never set by this class; kept for the platform's sake.
  std::shared_ptr<uikit::Window> window;

  bool didFinishLaunching(uikit::Application&, const foundation::Dictionary&) override { return true; }
  void willResignActive(uikit::Application&) override {}
  void didEnterBackground(uikit::Application&) override {}
  void willEnterForeground(uikit::Application&) override {}
  void didBecomeActive(uikit::Application&) override {}
  void willTerminate(uikit::Application&) override {}
  uikit::SceneConfiguration configurationForConnecting(uikit::Application&,
                                                       const std::shared_ptr<uikit::SceneSession>& session,
                                                       const uikit::ConnectionOptions&) override;
};
