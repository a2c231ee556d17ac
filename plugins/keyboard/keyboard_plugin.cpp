#include "plugins/keyboard/keyboard_plugin.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"
#include "platform/dispatch/timer.h"
#include "platform/foundation/log.h"
#include "platform/runtime/class_runtime.h"
#include "platform/uikit/application.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/scene.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"
#include "platform/webkit/input_classes.h"
#include "platform/webkit/web_view.h"
#include "plugin/bridge_notifications.h"
#include "plugins/keyboard/keyboard_layout.h"

namespace {

void log(const std::string& line) { foundation::systemLog(line); }

// The pattern must take exactly one double. Output longer than the buffer is cut, not overrun.
std::string format(const char* pattern, double value) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// The status bar lays the web view out again this long after a size
// transition; the keyboard's own layout follows it.
constexpr double kStatusBarLayoutDelay = 0.1;

int truncated(double value) { return truncatedKeyboardHeight(value); }

std::string join(std::initializer_list<const char*> pieces) {
  std::string out;
  for (const char* p : pieces) out += p;
  return out;
}

// The web view's internal input classes: the first two provide the form
// accessory view, the last two the keyboard appearance.
struct InputClassNames {
  std::string browserView;
  std::string contentView;
  std::string textInputTraits;
};

// Joined once for the process, at the first load: later loads (more
// scenes) find them made.
const InputClassNames& inputClassNames() {
  // Initialisation of a local static is thread-safe, so plugins on different queues may ask for
  // the names at the same time.
  static const InputClassNames names{join({"UI", "Web", "Browser", "View"}), join({"WK", "Content", "View"}),
                                     join({"UI", "Text", "Input", "Traits"})};
  return names;
}

// The one implementation that suppresses the accessory view, so suppression
// can recognise its own replacement.
const runtime::IMP& noAccessoryView() {
  // Created once, because suppression compares against this very value; a new one per call would
  // never be recognised.
  static const runtime::IMP imp = runtime::implementationWithBlock<webkit::InputAccessoryViewFn>(
      [](const void*) -> std::shared_ptr<uikit::View> { return nullptr; });
  return imp;
}

template <class T>
const T* userInfoValue(const foundation::Notification& n, const char* key) {
  // Gives null both for a missing key and for a value of another type, so callers need only one
  // check.
  auto it = n.userInfo.find(key);
  return it == n.userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

// Both registrations are keyed by this object's address and have to be removed before the address
// can be reused.
KeyboardPlugin::~KeyboardPlugin() {
  foundation::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
  dispatch::cancelPreviousPerformRequests(this);
}

// Needs the plugin to be owned by a shared_ptr already, so it cannot be called from the
// constructor or the destructor.
std::weak_ptr<KeyboardPlugin> KeyboardPlugin::weakSelf() {
  return std::static_pointer_cast<KeyboardPlugin>(shared_from_this());
}

std::optional<std::string> KeyboardPlugin::keyboardStyle() const {
  dispatch::MutexLock lock(styleMutex_);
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
  // The configuration says whether scrolling is enabled and the setter takes whether it is
  // disabled, hence the negation.
  if (handle) setDisableScroll(!handle->config().scrollingEnabled);

  inputClassNames();

  auto config = settings();
  auto style = config.getString("style", std::nullopt);
  // Only the configured style is raised to upper case. The lambda takes unsigned char because
  // toupper is undefined for negative values.
  if (style)
    std::transform(style->begin(), style->end(), style->begin(), [](unsigned char c) { return std::toupper(c); });
  changeKeyboardStyle(style);

  // A missing or unknown "resize" leaves native mode in place, unlike setResizeMode(), where
  // unknown text means none.
  keyboardResizes_ = KeyboardResize::native;
  if (auto resize = config.getString("resize", std::nullopt)) {
    if (*resize == "none") {
      keyboardResizes_ = KeyboardResize::none;
      log("KeyboardPlugin: no resize");
    } else if (*resize == "yarel") {
      keyboardResizes_ = KeyboardResize::yarel;
      log("KeyboardPlugin: resize mode - yarel");
    } else if (*resize == "body") {
      keyboardResizes_ = KeyboardResize::body;
      log("KeyboardPlugin: resize mode - body");
    }
  }
  if (keyboardResizes_ == KeyboardResize::native) log("KeyboardPlugin: resize mode - native");

  // The bar is hidden from the start; script can bring it back with setAccessoryBarVisible.
  setHideFormAccessoryBar(true);

  auto& center = foundation::NotificationCenter::defaultCenter();
  auto weak = weakSelf();
  const void* me = static_cast<const void*>(this);
  using Handler = void (KeyboardPlugin::*)(const foundation::Notification&);
  auto observe = [&](const char* name, Handler handler) {
    // The handler takes a strong reference for the length of the call, so the plugin cannot be
    // destroyed halfway through a notification.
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
    // The web view's own handlers are registered under its address. Left in place, they would
    // react to the keyboard as well as the plugin's layout.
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
            if (!self) return;
            self->onMain_.check("KeyboardPlugin: the relayout after a transition");
            if (self->paddingBottom_ > 0) self->_updateFrame();
          });
        });
      });
}

// ---- methods

void KeyboardPlugin::show(const PluginCallRef& call) { call->unimplemented(); }

// The call is resolved at once, while editing ends later on the main queue. The system then hides
// the keyboard, and the page learns of it through the usual hide events.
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
  // Without the argument the bar is hidden.
  bool isVisible = call->getBool("isVisible", false);
  log(std::string("Accessory bar visible change ") + (isVisible ? "1" : "0"));
  setHideFormAccessoryBar(!isVisible);
  call->resolve();
}

void KeyboardPlugin::setStyle(const PluginCallRef& call) {
  // The text is passed on as given, so "dark" in lower case selects the default appearance. A call
  // without a style selects light.
  auto style = call->getString("style", "LIGHT");
  changeKeyboardStyle(style);
  call->resolve();
}

void KeyboardPlugin::setResizeMode(const PluginCallRef& call) {
  // Only the mode is stored here. A web view already shortened keeps its frame until the next
  // _updateFrame(), which gives the space back.
  auto mode = call->getString("mode", "none");
  if (mode == "yarel")
    keyboardResizes_ = KeyboardResize::yarel;
  else if (mode == "body")
    keyboardResizes_ = KeyboardResize::body;
  else if (mode == "native")
    keyboardResizes_ = KeyboardResize::native;
  else
    keyboardResizes_ = KeyboardResize::none;
  call->resolve();
}

void KeyboardPlugin::getResizeMode(const PluginCallRef& call) {
  call->resolve(ScriptObject{{"mode", resizeName(keyboardResizes_)}});
}

void KeyboardPlugin::setScroll(const PluginCallRef& call) {
  // Without the argument scrolling is enabled.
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
  // The application delegate's window is preferred, whether or not it is the key window; the
  // scenes are searched only when there is none.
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
  // Written as a negation so that NaN is rejected along with zero and negative heights.
  if (!(height > 0) || !isIPad()) return false;
  // On a screen 1000 high, a bar of 60 gives 0.06 and is ignored, while a keyboard of 300 gives
  // 0.3 and counts.
  return height / uikit::Screen::main().bounds().height() < 0.2;
}

void KeyboardPlugin::resetScrollView() {
  if (auto view = webView()) view->scrollView()->setContentInset(uikit::EdgeInsets{});
}

void KeyboardPlugin::setKeyboardHeight(int height, double delay) {
  onMain_.check("KeyboardPlugin::setKeyboardHeight");
  if (paddingBottom_ == height) return;
  paddingBottom_ = height;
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

// Prefers the web view's own window, because with several scenes the key window may belong to
// another page.
std::shared_ptr<uikit::Window> KeyboardPlugin::layoutWindow() const {
  if (auto view = webView())
    if (auto window = view->window()) return window;
  return currentKeyWindow();
}

void KeyboardPlugin::_updateFrame() {
  onMain_.check("KeyboardPlugin::_updateFrame");
  // Without a window there is no size to lay out against: the resize is
  // skipped.
  if (auto window = layoutWindow()) {
    auto bounds = window->bounds();
    auto view = webView();
    KeyboardLayoutInput in;
    in.mode = keyboardResizes_.load();
    in.paddingBottom = paddingBottom_;
    in.frameShortened = frameShortened_;
    if (view) in.webViewOrigin = view->frame().origin;
    in.windowWidth = bounds.width();
    in.windowHeight = bounds.height();
    auto layout = keyboardLayout(in);
    for (const auto& frame : layout.webViewFrames) view->setFrame(frame);
    frameShortened_ = layout.frameShortened;
    if (layout.element) resizeElement(*layout.element, layout.elementPadding, layout.elementScreenHeight);
  }
  resetScrollView();
}

// With a screen of 800 and a padding of 291 the element gets 509px. No padding gives -1, which the
// script turns into null to drop the inline height; a padding larger than the screen gives a
// negative height and ends the same way. The subtraction is done in long long because both values
// may have been limited to the ends of the int range.
void KeyboardPlugin::resizeElement(const std::string& element, int padding, int screenHeight) {
  long long height = padding > 0 ? static_cast<long long>(screenHeight) - padding : -1;
  auto script = "(function() { var el = " + element + "; var height = " + std::to_string(height) +
                "; if (el) { el.style.height = height > -1 ? height + 'px' : null; } })()";
  if (auto handle = bridge()) handle->evaluateScript(script);
}

// ---- input classes

void KeyboardPlugin::setHideFormAccessoryBar(bool hide) {
  if (hide == hideFormAccessoryBar_) return;
  auto& saved = processState_->savedAccessoryViews();
  dispatch::MutexLock lock(saved.lock);
  const auto& names = inputClassNames();
  auto browserViewMethod =
      runtime::getInstanceMethod(runtime::getClass(names.browserView), webkit::kInputAccessoryViewSelector);
  auto contentViewMethod =
      runtime::getInstanceMethod(runtime::getClass(names.contentView), webkit::kInputAccessoryViewSelector);
  auto swap = [&](const std::optional<runtime::Method>& method, runtime::IMP& original) {
    if (!method) return;
    if (hide) {
      // A second suppression (another web view's plugin) must not save the
      // suppressing implementation over the original one.
      auto current = runtime::getImplementation(*method);
      if (current == noAccessoryView()) return;
      original = runtime::setImplementation(*method, noAccessoryView());
    } else if (original) {
      runtime::setImplementation(*method, original);
      original = nullptr;
    }
  };
  swap(browserViewMethod, saved.browserView);
  swap(contentViewMethod, saved.contentView);
  hideFormAccessoryBar_ = hide;
}

void KeyboardPlugin::changeKeyboardStyle(const std::optional<std::string>& style) {
  auto appearance = uikit::KeyboardAppearance::defaultAppearance;
  if (style == "DARK")
    appearance = uikit::KeyboardAppearance::dark;
  else if (style == "LIGHT")
    appearance = uikit::KeyboardAppearance::light;
  int raw = static_cast<int>(appearance);
  auto imp = runtime::implementationWithBlock<webkit::KeyboardAppearanceFn>([raw](const void*) { return raw; });
  const auto& names = inputClassNames();
  for (const auto* name : {&names.contentView, &names.textInputTraits}) {
    auto* cls = runtime::getClass(*name);
    if (!cls) continue;
    if (auto method = runtime::getInstanceMethod(cls, webkit::kKeyboardAppearanceSelector))
      runtime::setImplementation(*method, imp);
    else
      runtime::addMethod(cls, webkit::kKeyboardAppearanceSelector, imp);
  }
  dispatch::MutexLock lock(styleMutex_);
  keyboardStyle_ = style;
}

// ---- scrolling

void KeyboardPlugin::setDisableScroll(bool disable) {
  if (disable == disableScroll_) return;
  auto weak = weakSelf();
  dispatch::mainQueue().async([weak, disable] {
    auto self = weak.lock();
    if (!self) return;
    auto view = self->webView();
    if (!view) return;
    auto scroll = view->scrollView();
    if (disable) {
      scroll->setScrollEnabled(false);
      // The delegate is needed besides the switch, because scrolling done by the system or by code
      // does not go through the user's gesture.
      scroll->setDelegate(self);
    } else {
      scroll->setScrollEnabled(true);
      scroll->setDelegate(nullptr);
    }
  });
  disableScroll_ = disable;
}

// Called only while the plugin is the delegate, that is, while scrolling is disabled.
void KeyboardPlugin::scrollViewDidScroll(uikit::ScrollView& scrollView) { scrollView.setContentOffset({0, 0}); }

// ---- keyboard notifications

double KeyboardPlugin::keyboardHeightFrom(const foundation::Notification& notification, bool store,
                                          const char* quickTypeLine) {
  const auto* endFrame = userInfoValue<uikit::Rect>(notification, uikit::kKeyboardFrameEndUserInfoKey);
  double keyboardHeight = endFrame ? endFrame->height() : 0;
  double height = keyboardHeight;
  if (isIPad()) {
    double stored = processState_->iPadKeyboardHeight();
    if (stored > 0) {
      height = stored;
    } else {
      // The part of the web view, in screen coordinates, that the keyboard
      // covers.
      uikit::Rect webViewOnScreen;
      if (auto view = webView()) webViewOnScreen = view->convertToScreen(view->bounds());
      double screenHeight = uikit::Screen::main().bounds().height();
      height = std::max(0.0, webViewOnScreen.minY() + webViewOnScreen.height() - (screenHeight - keyboardHeight));
      if (store) processState_->setIPadKeyboardHeight(height);
    }
  }
  if (shouldIgnoreResizeForHeight(height)) {
    log(format(quickTypeLine, height));
    height = 0;
  }
  return height;
}

void KeyboardPlugin::onKeyboardWillShow(const foundation::Notification& notification) {
  // Every page's pending will-hide, not only this one's: the first plugin
  // to hear the will-show cancels them all.
  processState_->cancelPendingWillHides();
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
  // Passes false so that a did-show never stores a height. The padding is left alone too, having
  // been set by the will-show.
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
  std::weak_ptr<KeyboardProcessState> weakState = processState_;
  auto willHide = dispatch::Timer::scheduled(0, false, [weak, weakState](dispatch::Timer& fired) {
    if (auto state = weakState.lock()) state->forgetPendingWillHide(fired);
    auto self = weak.lock();
    if (!self) return;
    if (auto handle = self->bridge()) handle->firePageEvent("keyboardWillHide", "window", std::nullopt);
    self->emitEvent("keyboardWillHide");
  });
  processState_->addPendingWillHide(std::move(willHide));
}

void KeyboardPlugin::onKeyboardDidHide(const foundation::Notification&) {
  if (auto handle = bridge()) handle->firePageEvent("keyboardDidHide", "window", std::nullopt);
  emitEvent("keyboardDidHide");
  resetScrollView();
  processState_->setIPadKeyboardHeight(0);
}

double KeyboardPlugin::iPadKeyboardHeight() { return KeyboardProcessState::shared()->iPadKeyboardHeight(); }

void KeyboardPlugin::resetProcessState() { KeyboardProcessState::shared()->reset(); }

void KeyboardPlugin::setProcessState(std::shared_ptr<KeyboardProcessState> state) { processState_ = std::move(state); }
