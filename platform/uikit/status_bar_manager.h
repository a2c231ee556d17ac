// A window scene's status-bar manager: where the system status bar sits in
// that scene. The bar spans the scene's key window at the device's status-bar
// height, and has a zero frame while the key window's root controller hides it.
#pragma once

#include <memory>

#include "platform/uikit/geometry.h"

namespace uikit {

class WindowScene;

class StatusBarManager {
 public:
  explicit StatusBarManager(std::weak_ptr<WindowScene> scene) : scene_(std::move(scene)) {}

  // Main queue.
  bool isStatusBarHidden() const;
  Rect statusBarFrame() const;

 private:
  std::weak_ptr<WindowScene> scene_;
};

}  // namespace uikit
