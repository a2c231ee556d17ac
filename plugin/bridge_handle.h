// What a plugin reaches of the bridge runtime: the root view controller and
// web view, the configuration, scripts and DOM events in the page, the root
// view's status-bar properties, event delivery and settings.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plugin/host_configuration.h"
#include "plugin/plugin_settings.h"
#include "plugin/script_object.h"

namespace uikit {
class ViewController;
}
namespace webkit {
class WebView;
}

// UIStatusBarStyle and UIStatusBarAnimation raw values.
enum class StatusBarStyle : int { defaultStyle = 0, lightContent = 1, darkContent = 3 };
enum class StatusBarAnimation : int { none = 0, fade = 1, slide = 2 };

class BridgeHandle {
 public:
  virtual ~BridgeHandle() = default;

  // Main queue only: the host checks both in debug and test builds.
  virtual std::shared_ptr<uikit::ViewController> viewController() const = 0;
  virtual std::shared_ptr<webkit::WebView> webView() const = 0;

  virtual const HostConfiguration& config() const = 0;
  // Runs `script` in the page; no result is used. Any thread.
  virtual void evaluateScript(const std::string& script) = 0;
  // Dispatches a DOM event named `name` at `target` ("window", "document"...),
  // with `data` as script text for the event's detail. Any thread.
  virtual void firePageEvent(const std::string& name, const std::string& target,
                             const std::optional<std::string>& data) = 0;

  // The root view's status-bar properties; readable and settable from any thread.
  virtual StatusBarStyle statusBarStyle() const = 0;
  virtual void setStatusBarStyle(StatusBarStyle style) = 0;
  virtual bool statusBarVisible() const = 0;
  virtual void setStatusBarVisible(bool visible) = 0;
  virtual StatusBarAnimation statusBarAnimation() const = 0;
  virtual void setStatusBarAnimation(StatusBarAnimation animation) = 0;

  // Event delivery for `PluginBase::emitEvent`.
  virtual void emitEvent(const std::string& pluginName, const std::string& eventName,
                         const std::optional<ScriptObject>& data, bool retainUntilConsumed) = 0;
  virtual PluginSettings settingsFor(const std::string& pluginName) const = 0;
};
