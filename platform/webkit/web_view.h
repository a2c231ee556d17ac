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
#include "platform/foundation/value.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/scroll_view.h"
#include "platform/uikit/view.h"

namespace webkit {

// The value a script evaluated to (JSON), or an error.
using ScriptCompletion = std::function<void(std::optional<nlohmann::ordered_json>, std::optional<foundation::Error>)>;

class ScriptBackend {
 public:
  virtual ~ScriptBackend() = default;
  // Called on the main queue; the completion must also run there (checked).
  virtual void evaluate(const std::string& script, ScriptCompletion completion) = 0;
};

class WebView : public uikit::View {
 public:
  // Observes the keyboard notifications to keep its content clear of the
  // keyboard, until removed as their observer.
  explicit WebView(uikit::Rect frame = {});
  ~WebView() override;
  std::string className() const override { return "WKWebView"; }

  void setScriptBackend(std::shared_ptr<ScriptBackend> backend) { backend_ = std::move(backend); }
  // Runs `script` in the page; the completion (optional) gets the result on
  // the main queue.
  void evaluateJavaScript(const std::string& script, ScriptCompletion completion = nullptr);

  // The scroll view the page content scrolls in.
  std::shared_ptr<uikit::ScrollView> scrollView() const { return scrollView_; }

  // A field of the page has focus (the keyboard comes up for it).
  void beginEditing();
  bool isEditing() const;
  // Resigns the focused field; when the keyboard is up the system then hides
  // it (will-hide now, did-hide after the animation). True when a field resigned.
  bool endEditing(bool force);

  // What the keyboard shows for a focused field of this web view, as the
  // internal input classes answer now: the accessory view (none when
  // suppressed) and the appearance.
  std::shared_ptr<uikit::View> inputAccessoryView() const;
  uikit::KeyboardAppearance keyboardAppearance() const;
  // How many keyboard notifications the web view adjusted itself to.
  int keyboardAdjustments() const;

 private:
  void adjustToKeyboard(const std::string& name, const foundation::Dictionary& info);

  std::shared_ptr<ScriptBackend> backend_;
  std::shared_ptr<uikit::ScrollView> scrollView_;
  bool editing_ = false;
  int keyboardAdjustments_ = 0;
};

}  // namespace webkit
