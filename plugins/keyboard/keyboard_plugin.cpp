#include "plugins/keyboard/keyboard_plugin.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "platform/webkit/input_classes.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_notifications.h"

std::shared_ptr<dispatch::Timer> KeyboardPlugin::hideTimer;
double KeyboardPlugin::iPadKeyboardHeight = 0;
runtime::IMP KeyboardPlugin::savedUIAccessoryView;
runtime::IMP KeyboardPlugin::savedWKAccessoryView;
std::string KeyboardPlugin::UIClassString;
std::string KeyboardPlugin::WKClassString;
std::string KeyboardPlugin::UITraitsClassString;

namespace {

void log(const std::string& line) { foundation::systemLog(line); }

std::string format(const char* pattern, double value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The status bar lays the web view out again this long after a size
// transition; the keyboard's own layout follows it.
constexpr double kStatusBarLayoutDelay = 0.1;

// Truncates toward zero; heights outside int range (bad input) saturate.
int truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

std::string join(std::initializer_list<const char*> pieces) {
  std::string out;
  for (const char* p : pieces) out += p;
  return out;
}

// The one implementation that suppresses the accessory view, so suppression
// can recognise its own replacement.
const runtime::IMP& noAccessoryView() {
  static const runtime::IMP imp = runtime::implementationWithBlock<webkit::InputAccessoryViewFn>(
      [](const void*) -> std::shared_ptr<uikit::View> { return nullptr; });
  return imp;
}

template <class T>
const T* userInfoValue(const foundation::Notification& n, const char* key) {
  auto it = n.userInfo.find(key);
  return it == n.userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

KeyboardPlugin::~KeyboardPlugin() {
  foundation::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
  dispatch::cancelPreviousPerformRequests(this);
}

std::weak_ptr<KeyboardPlugin> KeyboardPlugin::weakSelf() {
  return std::static_pointer_cast<KeyboardPlugin>(shared_from_this());
}

std::optional<std::string> KeyboardPlugin::keyboardStyle() const {
  std::lock_guard lock(styleMutex_);
  return keyboardStyle_;
}

namespace {

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<KeyboardPlugin> kMethods[] = {
    {"show", kReturnPromise, &KeyboardPlugin::show},
    {"hide", kReturnPromise, &KeyboardPlugin::hide},
    {"setAccessoryBarVisible", kReturnPromise, &KeyboardPlugin::setAccessoryBarVisible},
    {"setStyle", kReturnPromise, &KeyboardPlugin::setStyle},
    {"setResizeMode", kReturnPromise, &KeyboardPlugin::setResizeMode},
    {"getResizeMode", kReturnPromise, &KeyboardPlugin::getResizeMode},
    {"setScroll", kReturnPromise, &KeyboardPlugin::setScroll},
};

}  // namespace

// Built anew on every request.
std::vector<PluginMethodEntry> KeyboardPlugin::getPluginMethods() const { return declaredMethods(kMethods); }

bool KeyboardPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

void KeyboardPlugin::load() {
  auto handle = bridge();
  if (handle) setDisableScroll(!handle->config().scrollingEnabled);

  // Joined once for the process: later loads (more scenes) find them set.
  static std::once_flag joined;
  std::call_once(joined, [] {
    UIClassString = join({"UI", "Web", "Browser", "View"});
    WKClassString = join({"WK", "Content", "View"});
    UITraitsClassString = join({"UI", "Text", "Input", "Traits"});
  });

  auto config = settings();
  auto style = config.getString("style", std::nullopt);
  if (style)
    std::transform(style->begin(), style->end(), style->begin(), [](unsigned char c) { return std::toupper(c); });
  changeKeyboardStyle(style);

  keyboardResizes = KeyboardResize::native;
  if (auto resize = config.getString("resize", std::nullopt)) {
    if (*resize == "none") {
      keyboardResizes = KeyboardResize::none;
      log("KeyboardPlugin: no resize");
    } else if (*resize == "yarel") {
      keyboardResizes = KeyboardResize::yarel;
      log("KeyboardPlugin: resize mode - yarel");
    } else if (*resize == "body") {
      keyboardResizes = KeyboardResize::body;
      log("KeyboardPlugin: resize mode - body");
    }
  }
  if (keyboardResizes == KeyboardResize::native) log("KeyboardPlugin: resize mode - native");

  setHideFormAccessoryBar(true);

  auto& center = foundation::NotificationCenter::defaultCenter();
  auto weak = weakSelf();
  const void* me = static_cast<const void*>(this);
  using Handler = void (KeyboardPlugin::*)(const foundation::Notification&);
  auto observe = [&](const char* name, Handler handler) {
    center.addObserver(me, name, nullptr, [weak, handler](const foundation::Notification& n) {
      if (auto self = weak.lock()) ((*self).*handler)(n);
    });
  };
  observe(uikit::kKeyboardDidHideNotification, &KeyboardPlugin::onKeyboardDidHide);
  observe(uikit::kKeyboardDidShowNotification, &KeyboardPlugin::onKeyboardDidShow);
  observe(uikit::kKeyboardWillHideNotification, &KeyboardPlugin::onKeyboardWillHide);
  observe(uikit::kKeyboardWillShowNotification, &KeyboardPlugin::onKeyboardWillShow);

  // The plugin's resize modes take over from the web view's own handling.
  if (auto view = webView()) {
    const void* observer = static_cast<const void*>(view.get());
    for (const char* name : {uikit::kKeyboardWillHideNotification, uikit::kKeyboardWillShowNotification,
                             uikit::kKeyboardWillChangeFrameNotification, uikit::kKeyboardDidChangeFrameNotification})
      center.removeObserver(observer, name, nullptr);
  }

  observeSizeTransitions();

  updateBackdropColor();
}

void KeyboardPlugin::observeSizeTransitions() {
  auto handle = bridge();
  auto controller = handle ? handle->viewController() : nullptr;
  if (!controller) return;
  auto weak = weakSelf();
  foundation::NotificationCenter::defaultCenter().addObserver(
      static_cast<const void*>(this), ViewWillTransitionNotification, dynamic_cast<const void*>(controller.get()),
      [weak](const foundation::Notification&) {
        // Scheduled one turn later, so that the status bar's relayout, set
        // off by the same notification, is due first.
        dispatch::mainQueue().async([weak] {
          dispatch::mainQueue().asyncAfter(kStatusBarLayoutDelay, [weak] {
            auto self = weak.lock();
            // Only while the keyboard is up: its padding stays free.
            if (self && self->paddingBottom > 0) self->_updateFrame();
          });
        });
      });
}

// ---- methods

void KeyboardPlugin::show(const PluginCallRef& call) { call->unimplemented(); }

void KeyboardPlugin::hide(const PluginCallRef& call) {
  auto weak = weakSelf();
  dispatch::mainQueue().async([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto view = self->webView()) view->endEditing(true);
  });
  call->resolve();
}

void KeyboardPlugin::setAccessoryBarVisible(const PluginCallRef& call) {
  bool isVisible = call->getBool("isVisible", false);
  log(std::string("Accessory bar visible change ") + (isVisible ? "1" : "0"));
  setHideFormAccessoryBar(!isVisible);
  call->resolve();
}

void KeyboardPlugin::setStyle(const PluginCallRef& call) {
  auto style = call->getString("style", "LIGHT");
  changeKeyboardStyle(style);
  call->resolve();
}

void KeyboardPlugin::setResizeMode(const PluginCallRef& call) {
  auto mode = call->getString("mode", "none");
  if (mode == "yarel")
    keyboardResizes = KeyboardResize::yarel;
  else if (mode == "body")
    keyboardResizes = KeyboardResize::body;
  else if (mode == "native")
    keyboardResizes = KeyboardResize::native;
  else
    keyboardResizes = KeyboardResize::none;
  call->resolve();
}

void KeyboardPlugin::getResizeMode(const PluginCallRef& call) {
  call->resolve(ScriptObject{{"mode", resizeName(keyboardResizes)}});
}

void KeyboardPlugin::setScroll(const PluginCallRef& call) {
  setDisableScroll(call->getBool("isDisabled", false));
  call->resolve();
}

const char* KeyboardPlugin::resizeName(KeyboardResize mode) {
  switch (mode) {
    case KeyboardResize::yarel:
      return "yarel";
    case KeyboardResize::body:
      return "body";
    case KeyboardResize::native:
      return "native";
    case KeyboardResize::none:
      break;
  }
  return "none";
}

// ---- layout

std::shared_ptr<uikit::Window> KeyboardPlugin::currentKeyWindow() const {
  auto& app = uikit::Application::shared();
  if (auto delegate = app.delegate()) {
    if (auto window = delegate->window()) return window;
  }
  for (const auto& scene : app.connectedScenes()) {
    auto windowScene = std::dynamic_pointer_cast<uikit::WindowScene>(scene);
    if (!windowScene) continue;
    // Only the first window scene is asked.
    for (const auto& window : windowScene->windows())
      if (window->isKeyWindow()) return window;
    return nullptr;
  }
  return nullptr;
}

bool KeyboardPlugin::isIPad() { return uikit::Device::idiom() == uikit::UserInterfaceIdiom::pad; }

bool KeyboardPlugin::shouldIgnoreResizeForHeight(double height) {
  if (!(height > 0) || !isIPad()) return false;
  return height / uikit::Screen::main().bounds().height() < 0.2;
}

void KeyboardPlugin::resetScrollView() {
  if (auto view = webView()) view->scrollView()->setContentInset(uikit::EdgeInsets{});
}

void KeyboardPlugin::setKeyboardHeight(int height, double delay) {
  if (paddingBottom == height) return;
  paddingBottom = height;
  dispatch::cancelPreviousPerformRequests(this);
  if (delay != 0) {
    auto weak = weakSelf();
    dispatch::performAfterDelay(this, delay, [weak] {
      if (auto self = weak.lock()) self->_updateFrame();
    });
  } else {
    _updateFrame();
  }
}

std::shared_ptr<uikit::Window> KeyboardPlugin::layoutWindow() const {
  if (auto view = webView())
    if (auto window = view->window()) return window;
  return currentKeyWindow();
}

void KeyboardPlugin::_updateFrame() {
  // Without a window there is no size to lay out against: the resize is
  // skipped.
  if (auto window = layoutWindow()) {
    auto bounds = window->bounds();
    double W = bounds.width(), H = bounds.height();
    auto view = webView();
    uikit::Point origin = view ? view->frame().origin : uikit::Point{};
    auto mode = keyboardResizes.load();
    // Leaving native mode gives the web view its full frame back.
    if (mode != KeyboardResize::native && frameShortened_ && view) {
      view->setFrame(uikit::Rect::make(origin.x, origin.y, W - origin.x, H - origin.y));
      frameShortened_ = false;
    }
    switch (mode) {
      case KeyboardResize::native:
        if (view) {
          view->setFrame(uikit::Rect::make(origin.x, origin.y, W - origin.x, H - origin.y - paddingBottom));
          frameShortened_ = paddingBottom > 0;
        }
        break;
      case KeyboardResize::yarel:
        resizeElement("document.querySelector('yrl-app')", paddingBottom, truncated(H));
        break;
      case KeyboardResize::body:
        resizeElement("document.body", paddingBottom, truncated(H));
        break;
      case KeyboardResize::none:
        break;
    }
  }
  resetScrollView();
}

void KeyboardPlugin::resizeElement(const std::string& element, int padding, int screenHeight) {
  long long height = padding > 0 ? static_cast<long long>(screenHeight) - padding : -1;
  auto script = "(function() { var el = " + element + "; var height = " + std::to_string(height) +
                "; if (el) { el.style.height = height > -1 ? height + 'px' : null; } })()";
  if (auto handle = bridge()) handle->evaluateScript(script);
}

// ---- input classes

void KeyboardPlugin::setHideFormAccessoryBar(bool hide) {
  if (hide == hideFormAccessoryBar) return;
  // Plugins of several pages may switch it from their call queues at once.
  static std::mutex slotsMutex;
  std::lock_guard lock(slotsMutex);
  auto uiMethod = runtime::getInstanceMethod(runtime::getClass(UIClassString), webkit::kInputAccessoryViewSelector);
  auto wkMethod = runtime::getInstanceMethod(runtime::getClass(WKClassString), webkit::kInputAccessoryViewSelector);
  auto swap = [&](const std::optional<runtime::Method>& method, runtime::IMP& saved) {
    if (!method) return;
    if (hide) {
      // A second suppression (another web view's plugin) must not save the
      // suppressing implementation over the original one.
      auto current = runtime::getImplementation(*method);
      if (current == noAccessoryView()) return;
      saved = runtime::setImplementation(*method, noAccessoryView());
    } else if (saved) {
      runtime::setImplementation(*method, saved);
      saved = nullptr;
    }
  };
  swap(uiMethod, savedUIAccessoryView);
  swap(wkMethod, savedWKAccessoryView);
  hideFormAccessoryBar = hide;
}

void KeyboardPlugin::changeKeyboardStyle(const std::optional<std::string>& style) {
  auto appearance = uikit::KeyboardAppearance::defaultAppearance;
  if (style == "DARK")
    appearance = uikit::KeyboardAppearance::dark;
  else if (style == "LIGHT")
    appearance = uikit::KeyboardAppearance::light;
  int raw = static_cast<int>(appearance);
  auto imp = runtime::implementationWithBlock<webkit::KeyboardAppearanceFn>([raw](const void*) { return raw; });
  for (const auto* name : {&WKClassString, &UITraitsClassString}) {
    auto* cls = runtime::getClass(*name);
    if (!cls) continue;
    if (auto method = runtime::getInstanceMethod(cls, webkit::kKeyboardAppearanceSelector))
      runtime::setImplementation(*method, imp);
    else
      runtime::addMethod(cls, webkit::kKeyboardAppearanceSelector, imp);
  }
  std::lock_guard lock(styleMutex_);
  keyboardStyle_ = style;
}

// ---- scrolling

void KeyboardPlugin::setDisableScroll(bool disable) {
  if (disable == disableScroll) return;
  auto weak = weakSelf();
  dispatch::mainQueue().async([weak, disable] {
    auto self = weak.lock();
    if (!self) return;
    auto view = self->webView();
    if (!view) return;
    auto scroll = view->scrollView();
    if (disable) {
      scroll->setScrollEnabled(false);
      scroll->setDelegate(self);
    } else {
      scroll->setScrollEnabled(true);
      scroll->setDelegate(nullptr);
    }
  });
  disableScroll = disable;
}

void KeyboardPlugin::scrollViewDidScroll(uikit::ScrollView& scrollView) { scrollView.setContentOffset({0, 0}); }

// ---- keyboard notifications

double KeyboardPlugin::keyboardHeightFrom(const foundation::Notification& notification, bool store,
                                          const char* quickTypeLine) {
  const auto* end = userInfoValue<uikit::Rect>(notification, uikit::kKeyboardFrameEndUserInfoKey);
  double K = end ? end->height() : 0;
  double height = K;
  if (isIPad()) {
    if (iPadKeyboardHeight > 0) {
      height = iPadKeyboardHeight;
    } else {
      // The part of the web view, in screen coordinates, that the keyboard
      // covers.
      uikit::Rect R;
      if (auto view = webView()) R = view->convertToScreen(view->bounds());
      double S = uikit::Screen::main().bounds().height();
      height = std::max(0.0, R.minY() + R.height() - (S - K));
      if (store) iPadKeyboardHeight = height;
    }
  }
  if (shouldIgnoreResizeForHeight(height)) {
    log(format(quickTypeLine, height));
    height = 0;
  }
  return height;
}

void KeyboardPlugin::onKeyboardWillShow(const foundation::Notification& notification) {
  if (hideTimer) {
    hideTimer->invalidate();
    hideTimer = nullptr;
  }
  updateBackdropColor();
  double height =
      keyboardHeightFrom(notification, true, "KeyboardPlugin: Ignoring QuickType Bar (%.1f) -> treat as 0.");
  const auto* duration = userInfoValue<double>(notification, uikit::kKeyboardAnimationDurationUserInfoKey);
  setKeyboardHeight(truncated(height), (duration ? *duration : 0) + 0.2);
  resetScrollView();
  if (auto handle = bridge())
    handle->firePageEvent("keyboardWillShow", "window",
                          "{ 'keyboardHeight': " + std::to_string(truncated(height)) + " }");
  emitEvent("keyboardWillShow", ScriptObject{{"keyboardHeight", height}});
}

void KeyboardPlugin::onKeyboardDidShow(const foundation::Notification& notification) {
  double height =
      keyboardHeightFrom(notification, false, "KeyboardPlugin: (didShow) Ignoring QuickType Bar (%.1f) -> report 0.");
  resetScrollView();
  if (auto handle = bridge())
    handle->firePageEvent("keyboardDidShow", "window",
                          "{ 'keyboardHeight': " + std::to_string(truncated(height)) + " }");
  emitEvent("keyboardDidShow", ScriptObject{{"keyboardHeight", height}});
}

void KeyboardPlugin::onKeyboardWillHide(const foundation::Notification&) {
  setKeyboardHeight(0, 0.01);
  resetScrollView();
  auto weak = weakSelf();
  hideTimer = dispatch::Timer::scheduled(0, false, [weak](dispatch::Timer&) {
    auto self = weak.lock();
    if (!self) return;
    if (auto handle = self->bridge()) handle->firePageEvent("keyboardWillHide", "window", std::nullopt);
    self->emitEvent("keyboardWillHide");
  });
}

void KeyboardPlugin::onKeyboardDidHide(const foundation::Notification&) {
  if (auto handle = bridge()) handle->firePageEvent("keyboardDidHide", "window", std::nullopt);
  emitEvent("keyboardDidHide");
  resetScrollView();
  iPadKeyboardHeight = 0;
}
