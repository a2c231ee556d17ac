// The bridge's root view controller: owns the web view and the BridgeHost
// (created when its view loads, which constructs the plugins), carries the
// root view's status-bar properties, and posts the view notifications.
#pragma once

#include <atomic>
#include <memory>

#include "platform/uikit/view_controller.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_handle.h"

class BridgeHost;

class WebHostViewController : public uikit::ViewController {
 public:
  WebHostViewController() = default;
  ~WebHostViewController() override;

  std::shared_ptr<BridgeHost> bridge() const { return bridge_; }
  std::shared_ptr<webkit::WebView> webView() const { return webView_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillTransitionToSize(uikit::Size size) override;
  // The user tapped the status bar.
  void statusBarTapped();
  std::string className() const override { return "WebHostViewController"; }

  StatusBarStyle statusBarStyle() const { return style_.load(); }
  void setStatusBarStyle(StatusBarStyle style) { style_.store(style); }
  // A desktop window has no status bar to show: it reads as hidden.
  bool statusBarVisible() const;
  void setStatusBarVisible(bool visible) { visible_.store(visible); }
  StatusBarAnimation statusBarAnimation() const { return animation_.load(); }
  void setStatusBarAnimation(StatusBarAnimation animation) { animation_.store(animation); }
  bool prefersStatusBarHidden() const override { return !statusBarVisible(); }

 protected:
  std::shared_ptr<uikit::View> loadView() override;

 private:
  std::shared_ptr<webkit::WebView> webView_;
  std::shared_ptr<BridgeHost> bridge_;
  std::atomic<StatusBarStyle> style_{StatusBarStyle::defaultStyle};
  std::atomic<bool> visible_{true};
  std::atomic<StatusBarAnimation> animation_{StatusBarAnimation::fade};
};
