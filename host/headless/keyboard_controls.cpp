// Controls for the keyboard: the system's four keyboard notifications with
// an end frame and a duration, a scroll of the page, and inspection of the
// layout the keyboard plugin keeps and of what the keyboard would show.
#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/headless/headless_connection.h"
#include "host/web_host_view_controller.h"
#include "platform/uikit/application.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "plugins/keyboard/keyboard_plugin.h"

namespace {

// Gives null when the page has no bridge, no plugin under that name, or one of another type, so
// callers need a single test.
std::shared_ptr<KeyboardPlugin> keyboardPlugin(size_t page) {
  auto bridge = bridgeAt(page);
  return bridge ? std::dynamic_pointer_cast<KeyboardPlugin>(bridge->plugin("Keyboard")) : nullptr;
}

[[nodiscard]] std::expected<double, ControlError> number(const ScriptObject& m, const char* key, double fallback) {
  return numberField(m, key, fallback);
}

// The end frame: "frame" {x, y, width, height}, or "height" along the
// bottom of the screen (0 when neither is given).
[[nodiscard]] std::expected<uikit::Rect, ControlError> endFrame(const ScriptObject& m) {
  // A "frame" takes precedence: when it is present, "height" is not looked at.
  if (auto it = m.find("frame"); it != m.end()) {
    if (!it->is_object()) return std::unexpected(ControlError("\"frame\" must be an object"));
    uikit::Rect r;
    // Each key is paired with a pointer into r, so one loop body reads and checks all four fields.
    // The fallback is 0, so {"y": 500, "height": 300} gives an origin of (0, 500) and a size of 0
    // by 300.
    for (auto [key, target] : {std::pair{"x", &r.origin.x}, std::pair{"y", &r.origin.y},
                               std::pair{"width", &r.size.width}, std::pair{"height", &r.size.height}}) {
      auto v = number(*it, key, 0);
      // The prefix tells a bad "height" inside the frame from a bad "height" at the top level.
      if (!v) return std::unexpected(ControlError("frame: " + v.error().description()));
      *target = *v;
    }
    return r;
  }
  auto height = number(m, "height", 0);
  if (!height) return std::unexpected(height.error());
  return uikit::Keyboard::frameForHeight(*height);
}

// The handler captures only the pointer, not the text, so the name passed in must live as long as
// the registered control.
ControlHandler keyboardControl(const char* notification) {
  return [notification](const ScriptObject& m) -> ControlResult {
    // The fields are read and checked before the page is looked up, and nothing is changed until
    // both have succeeded. A refused command therefore neither starts editing nor posts a
    // notification.
    auto frame = endFrame(m);
    if (!frame) return std::unexpected(frame.error());
    auto duration = number(m, "duration", 0.25);
    if (!duration) return std::unexpected(duration.error());
    if (*duration < 0) return std::unexpected(ControlError("\"duration\" must be a number of at least 0"));
    // The keyboard serves the page of a bridge window.
    auto host = bridgeRootFor(m);
    if (!host) return std::unexpected(host.error());
    // Made a std::string so that the comparison below is between texts and not between pointers.
    std::string name = notification;
    // The keyboard comes up because a field of the page took focus.
    if (name == uikit::kKeyboardWillShowNotification)
      if (auto view = (*host)->webView()) view->beginEditing();
    // Posted after editing has begun, so observers of the will-show notification find the page
    // already editing.
    uikit::Keyboard::post(name, *frame, *duration);
    return ScriptObject::object();
  };
}

// Has three kinds of result: null for no color, the word "pattern" for a color without components,
// and otherwise an object with the four components.
ScriptObject colorJson(const std::optional<uikit::Color>& color) {
  if (!color) return nullptr;
  const auto& c = color->components();
  if (!c) return "pattern";
  return ScriptObject{{"red", c->red}, {"green", c->green}, {"blue", c->blue}, {"alpha", c->alpha}};
}

// Looks at page 0 only. A missing key and a null mean different things here: without the plugin
// its keys are left out altogether, while a plugin that has no key window still reports a null
// "windowBackgroundColor".
void inspectKeyboard(ScriptObject& result) {
  ScriptObject out = ScriptObject::object();
  out["visible"] = uikit::Keyboard::isVisible();
  if (auto plugin = keyboardPlugin(0)) {
    out["paddingBottom"] = plugin->paddingBottom();
    out["resizeMode"] = KeyboardPlugin::resizeName(plugin->keyboardResizes());
    out["disableScroll"] = plugin->disableScroll();
    out["hideFormAccessoryBar"] = plugin->hideFormAccessoryBar();
    auto style = plugin->keyboardStyle();
    // Both branches are wrapped in ScriptObject because the conditional operator needs one common
    // type for a value and a null.
    out["keyboardStyle"] = style ? ScriptObject(*style) : ScriptObject(nullptr);
    if (auto window = plugin->currentKeyWindow())
      out["windowBackgroundColor"] = colorJson(window->backgroundColor());
    else
      out["windowBackgroundColor"] = nullptr;
  }
  // Asked of the class and not of an instance, so it is reported even when page 0 has no keyboard
  // plugin.
  out["iPadKeyboardHeight"] = KeyboardPlugin::iPadKeyboardHeight();
  if (auto host = rootControllerAt(0)) {
    if (auto view = host->webView()) {
      auto f = view->frame();
      out["webViewFrame"] = rectJson(f.minX(), f.minY(), f.width(), f.height());
      out["editing"] = view->isEditing();
      out["webViewKeyboardAdjustments"] = view->keyboardAdjustments();
      out["appearance"] = uikit::keyboardAppearanceName(view->keyboardAppearance());
      auto accessory = view->inputAccessoryView();
      out["accessoryView"] = accessory ? ScriptObject(accessory->className()) : ScriptObject(nullptr);
      auto scroll = view->scrollView();
      auto inset = scroll->contentInset();
      auto offset = scroll->contentOffset();
      out["scroll"] = {{"enabled", scroll->isScrollEnabled()},
                       {"contentInset",
                        {{"top", inset.top}, {"left", inset.left}, {"bottom", inset.bottom}, {"right", inset.right}}},
                       {"contentOffset", {{"x", offset.x}, {"y", offset.y}}},
                       {"delegate", scroll->delegate() != nullptr}};
    }
  }
  // Stays an empty array, rather than a missing key, when no script results are being kept or none
  // of the scripts matches. A script is picked by the text it contains, so a change to how the
  // height script is worded must be matched here.
  auto heights = ScriptObject::array();
  if (auto& results = Controls::shared().scriptResults) {
    for (const auto& s : results->evaluated())
      if (s.find("el.style.height") != std::string::npos) heights.push_back(s);
  }
  out["heightScripts"] = heights;
  result["keyboard"] = out;
}

}  // namespace

// Each keyboard command posts exactly one notification. A complete appearance takes
// keyboardWillShow followed by keyboardDidShow from the caller, and only the first of these starts
// editing.
void registerKeyboardControls() {
  auto& c = Controls::shared();
  c.add("keyboardWillShow", keyboardControl(uikit::kKeyboardWillShowNotification));
  c.add("keyboardDidShow", keyboardControl(uikit::kKeyboardDidShowNotification));
  c.add("keyboardWillHide", keyboardControl(uikit::kKeyboardWillHideNotification));
  c.add("keyboardDidHide", keyboardControl(uikit::kKeyboardDidHideNotification));

  // The page content moves: dragged by the user, or scrolled by the web view
  // itself ("programmatic": true), which happens even with scrolling off.
  c.add("scrollWebView", [](const ScriptObject& m) -> ControlResult {
    // A coordinate left out falls back to 0, not to the current offset: {"y": 120} asks for (0,
    // 120).
    auto x = number(m, "x", 0);
    auto y = number(m, "y", 0);
    // When both coordinates are bad, the error for x is the one reported.
    if (!x || !y) return std::unexpected(!x ? x.error() : y.error());
    auto programmatic = boolField(m, "programmatic", false);
    if (!programmatic) return std::unexpected(programmatic.error());
    auto host = bridgeRootFor(m);
    if (!host) return std::unexpected(host.error());
    auto view = (*host)->webView();
    if (!view) return std::unexpected(ControlError("no web view"));
    auto scroll = view->scrollView();
    if (*programmatic)
      scroll->setContentOffset({*x, *y});
    else
      scroll->userScroll({*x, *y});
    // Read back from the scroll view instead of echoing x and y, so the answer shows where the
    // content really ended up, for instance after a drag while scrolling is off.
    auto offset = scroll->contentOffset();
    return ScriptObject{{"contentOffset", {{"x", offset.x}, {"y", offset.y}}}};
  });

  c.addInspector(inspectKeyboard);
}
