// The web view in the UI model. Script evaluation goes to a backend the host
// installs: the headless host's page line protocol, or WebKitGTK on the
// desktop. With no backend, scripts evaluate to nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/error.h"
#include "platform/uikit/view.h"

namespace webkit {

// The value a script evaluated to (JSON), or an error.
using ScriptCompletion = std::function<void(std::optional<nlohmann::ordered_json>, std::optional<foundation::Error>)>;

class ScriptBackend {
 public:
  virtual ~ScriptBackend() = default;
  // Called on the main queue; the completion must also run there.
  virtual void evaluate(const std::string& script, ScriptCompletion completion) = 0;
};

class WebView : public uikit::View {
 public:
  explicit WebView(uikit::Rect frame = {}) : View(frame) {}
  std::string className() const override { return "WKWebView"; }

  void setScriptBackend(std::shared_ptr<ScriptBackend> backend) { backend_ = std::move(backend); }
  // Runs `script` in the page; the completion (optional) gets the result on
  // the main queue.
  void evaluateJavaScript(const std::string& script, ScriptCompletion completion = nullptr);

 private:
  std::shared_ptr<ScriptBackend> backend_;
};

}  // namespace webkit
