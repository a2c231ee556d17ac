// A window: a view that fills its scene's screen, hosts a root view
// controller's view and can be made key.
#pragma once

#include <memory>

#include "platform/uikit/view.h"
#include "platform/uikit/view_controller.h"

namespace uikit {

class WindowScene;

class Window : public View {
 public:
  // Created for a window scene; the scene keeps track of it weakly.
  static std::shared_ptr<Window> create(const std::shared_ptr<WindowScene>& scene);

  std::shared_ptr<ViewController> rootViewController() const;
  void setRootViewController(std::shared_ptr<ViewController> controller);
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  std::shared_ptr<WindowScene> windowScene() const;
  std::shared_ptr<Window> window() const override;
  // The screen's unsafe edges, with the bar as its scene shows it.
  EdgeInsets safeAreaInsets() const override;
  std::string className() const override { return "UIWindow"; }

  explicit Window(Rect frame) : View(frame) {}

 private:
  std::weak_ptr<WindowScene> scene_;
  std::shared_ptr<ViewController> root_;
};

}  // namespace uikit
