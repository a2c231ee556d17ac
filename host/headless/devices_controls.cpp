// Controls for the device services the page presents or plays: the user's
// actions on the browser and share sheets, the haptic hardware, and their
// inspection.
#include <climits>
#include <cmath>
#include <cstdio>

#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/web_host_view_controller.h"
#include "platform/haptics/haptic_engine.h"
#include "platform/haptics/playback_log.h"
#include "platform/uikit/activity_view_controller.h"
#include "platform/uikit/safari_view_controller.h"
#include "plugins/browser/trv_browser_plugin.h"

namespace {

using Chain = std::vector<std::shared_ptr<uikit::ViewController>>;

// Ordered from the controller the root presents directly to the topmost one, so `back()` is what
// the user sees on top. A null root gives an empty chain.
Chain chainOf(const std::shared_ptr<WebHostViewController>& root) {
  Chain chain;
  for (auto c = root ? root->presentedViewController() : nullptr; c; c = c->presentedViewController())
    chain.push_back(c);
  return chain;
}

// The presented chain of the message's scene, or why that scene has none.
[[nodiscard]] std::expected<Chain, ControlError> presentedChain(const ScriptObject& m) {
  // Fails only when the scene or its bridge root can't be found. A root that presents nothing is a
  // success with an empty chain, so callers that use `back()` must test for that first.
  auto root = bridgeRootFor(m);
  if (!root) return std::unexpected(root.error());
  return chainOf(*root);
}

// Searches from the top down for the nearest controller of type `T`, which need not be the very
// top one: with a browser sheet that presents a share sheet, asking for the browser passes over
// the share sheet and finds it. `missing` is the error text when no controller matches; scene
// errors pass through unchanged.
template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, ControlError> topmost(const ScriptObject& m, const char* missing) {
  auto chain = presentedChain(m);
  if (!chain) return std::unexpected(chain.error());
  for (auto it = chain->rbegin(); it != chain->rend(); ++it)
    if (auto found = std::dynamic_pointer_cast<T>(*it)) return found;
  return std::unexpected(ControlError(missing));
}

// Gives #RRGGBBAA, with alpha last, or "pattern" for a color that has no components.
std::string hexColor(const uikit::Color& color) {
  const auto& c = color.components();
  if (!c) return "pattern";
  // Clamping before scaling keeps each channel within 0 to 255, hence two hex digits. Red 1, green
  // 0.5, blue 0, alpha 1 gives 255, 128 (127.5 rounded up), 0, 255, which prints as #FF8000FF.
  auto byte = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  // Exactly the '#', eight digits and the terminator; a wider format needs a larger buffer.
  char text[10];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(c->red), byte(c->green), byte(c->blue), byte(c->alpha));
  return text;
}

// Fields common to any controller come first, then those of the browser or share sheet if the cast
// succeeds. `popover` is always written, as null when there is none, while the sheet-specific keys
// appear only for their own class.
ScriptObject controllerJson(const std::shared_ptr<uikit::ViewController>& c) {
  auto size = c->preferredContentSize();
  ScriptObject out = {{"class", c->className()},
                      {"modalPresentationStyle", static_cast<int>(c->modalPresentationStyle())},
                      {"preferredContentSize", {{"width", size.width}, {"height", size.height}}},
                      {"hasPresentationDelegate", c->presentationDelegate() != nullptr}};
  if (auto popover = c->popoverPresentationController()) {
    auto r = popover->sourceRect();
    auto source = popover->sourceView();
    out["popover"] = {{"sourceView", source ? ScriptObject(source->className()) : ScriptObject(nullptr)},
                      {"sourceRect", rectJson(r.minX(), r.minY(), r.width(), r.height())},
                      {"permittedArrowDirections", popover->permittedArrowDirections()},
                      {"hasDelegate", popover->delegate() != nullptr}};
  } else {
    out["popover"] = nullptr;
  }
  if (auto safari = std::dynamic_pointer_cast<uikit::SafariViewController>(c)) {
    out["url"] = safari->url().absoluteString();
    auto tint = safari->preferredBarTintColor();
    out["barTintColor"] = tint ? ScriptObject(hexColor(*tint)) : ScriptObject(nullptr);
    out["hasDelegate"] = safari->delegate() != nullptr;
  }
  if (auto sheet = std::dynamic_pointer_cast<uikit::ActivityViewController>(c)) {
    auto items = ScriptObject::array();
    for (const auto& item : sheet->activityItems()) {
      // Whatever isn't text is read as a URL, and `std::get` throws for any other alternative, so
      // a new item kind needs its own branch here.
      if (const auto* text = std::get_if<std::string>(&item))
        items.push_back({{"text", *text}});
      else
        items.push_back({{"url", std::get<foundation::URL>(item).absoluteString()}});
    }
    out["items"] = items;
    auto subject = sheet->subject();
    out["subject"] = subject ? ScriptObject(*subject) : ScriptObject(nullptr);
    out["hasCompletionHandler"] = sheet->hasCompletionHandler();
  }
  return out;
}

ScriptObject playedJson(const haptics::Played& p) {
  ScriptObject out = {{"kind", haptics::playedKindName(p.kind)}, {"time", p.time}};
  // The same optional field is reported as `type` for notifications and as `style` for the other
  // kinds. Values a playback didn't record are omitted rather than written as null.
  if (p.style) out[p.kind == haptics::PlayedKind::notification ? "type" : "style"] = *p.style;
  if (p.duration) out["duration"] = *p.duration;
  if (p.intensity) out["intensity"] = *p.intensity;
  if (p.sharpness) out["sharpness"] = *p.sharpness;
  if (p.soundId) out["soundId"] = *p.soundId;
  return out;
}

// Covers page 0 only, unlike the controls below, which act on the scene named in the message.
void inspectDevices(ScriptObject& result) {
  auto presentations = ScriptObject::array();
  for (const auto& c : chainOf(rootControllerAt(0))) presentations.push_back(controllerJson(c));
  result["presentations"] = presentations;

  if (auto bridge = bridgeAt(0)) {
    // The cast fails for a missing plugin or one of another class, and then `browser` is absent
    // from the result instead of saying false.
    if (auto browser = std::dynamic_pointer_cast<TRVBrowserPlugin>(bridge->plugin("Browser")))
      result["browser"] = {{"prepared", browser->implementation->viewController() != nullptr}};
  }

  auto& hardware = haptics::HapticHardware::shared();
  auto faults = hardware.faults();
  auto played = ScriptObject::array();
  for (const auto& p : haptics::PlaybackLog::shared().entries()) played.push_back(playedJson(p));
  result["haptics"] = {
      {"supportsHaptics", hardware.supportsHaptics()},
      {"faults", {{"engineStart", faults.engineStart}, {"pattern", faults.pattern}, {"player", faults.player}}},
      {"liveEngines", haptics::HapticEngine::liveCount()},
      {"played", played}};
}

// Common ending of the three share controls, which differ only in the type, flag and error they
// pass. A sheet can finish once; when `finish` returns false the control reports that instead of
// answering ok.
[[nodiscard]] ControlResult finishShare(const ScriptObject& m, std::optional<std::string> type, bool completed,
                                        std::optional<foundation::Error> error) {
  auto sheet = topmost<uikit::ActivityViewController>(m, "no share sheet is presented");
  if (!sheet) return std::unexpected(sheet.error());
  if (!(*sheet)->finish(std::move(type), completed, std::move(error)))
    return std::unexpected(ControlError("the share sheet has already finished"));
  return ScriptObject::object();
}

}  // namespace

// Nearly all handlers here follow one pattern: check the fields, find the presented controller,
// then act on it as the user or system would.
void registerDevicesControls() {
  auto& c = Controls::shared();

  c.add("browserLoaded", [](const ScriptObject& m) -> ControlResult {
    // Success is the default, so a failed load has to be asked for with "success": false.
    auto success = boolField(m, "success", true);
    if (!success) return std::unexpected(success.error());
    auto sheet = topmost<uikit::SafariViewController>(m, "no browser sheet is presented");
    if (!sheet) return std::unexpected(sheet.error());
    (*sheet)->completeInitialLoad(*success);
    return ScriptObject::object();
  });

  c.add("browserDone", [](const ScriptObject& m) -> ControlResult {
    auto sheet = topmost<uikit::SafariViewController>(m, "no browser sheet is presented");
    if (!sheet) return std::unexpected(sheet.error());
    (*sheet)->tapDone();
    return ScriptObject::object();
  });

  // The user swipes the topmost presented controller away.
  c.add("swipeDismiss", [](const ScriptObject& m) -> ControlResult {
    auto chain = presentedChain(m);
    if (!chain) return std::unexpected(chain.error());
    if (chain->empty()) return std::unexpected(ControlError("nothing is presented"));
    // Holds shared ownership, which keeps the controller alive after it is detached, for the
    // delegate call and the reply.
    auto top = chain->back();
    auto style = top->modalPresentationStyle();
    // Refused before anything is detached, so the presentation and its delegate are left as they
    // were.
    if (style == uikit::ModalPresentationStyle::fullScreen || style == uikit::ModalPresentationStyle::overFullScreen)
      return std::unexpected(ControlError("a full-screen presentation cannot be swiped away"));
    auto presenter = top->presentingViewController();
    if (!presenter) return std::unexpected(ControlError("nothing is presented"));
    // Detached before the delegate hears of it, because the callback reports a dismissal that has
    // already happened; a delegate that presents something new then finds the presenter free.
    presenter->detachPresented();
    // A popover's presentation controller is its popover controller.
    auto delegate = top->presentationDelegate();
    // The controller's own presentation delegate takes precedence; the popover's is only a
    // fallback, so one dismissal makes at most one callback.
    if (!delegate)
      if (auto popover = top->popoverPresentationController()) delegate = popover->delegate();
    if (delegate) delegate->presentationControllerDidDismiss(*top);
    return ScriptObject{{"dismissed", top->className()}};
  });

  // The user taps outside the topmost presented popover.
  c.add("dismissPopover", [](const ScriptObject& m) -> ControlResult {
    auto chain = presentedChain(m);
    if (!chain) return std::unexpected(chain.error());
    if (chain->empty()) return std::unexpected(ControlError("nothing is presented"));
    auto top = chain->back();
    auto popover = top->popoverPresentationController();
    if (!popover) return std::unexpected(ControlError("the topmost presentation is not a popover"));
    if (auto presenter = top->presentingViewController()) presenter->detachPresented();
    if (auto delegate = popover->delegate()) delegate->popoverPresentationControllerDidDismissPopover(*top);
    return ScriptObject{{"dismissed", top->className()}};
  });

  c.add("shareComplete", [](const ScriptObject& m) -> ControlResult {
    std::optional<std::string> type;
    // Null and absent mean the same: the share completed without naming an activity.
    if (auto it = m.find("activityType"); it != m.end() && !it->is_null()) {
      if (!it->is_string()) return std::unexpected(ControlError("\"activityType\" must be text or null"));
      type = it->get<std::string>();
    }
    return finishShare(m, type, true, std::nullopt);
  });

  // Cancelling is reported as not completed with no error, which is what sets it apart from
  // `shareFail`.
  c.add("shareCancel",
        [](const ScriptObject& m) -> ControlResult { return finishShare(m, std::nullopt, false, std::nullopt); });

  c.add("shareFail", [](const ScriptObject& m) -> ControlResult {
    // Defaults for a message that gives no details; `domain`, `message` and `code` each replace
    // one part and leave the others.
    foundation::Error error{"NSCocoaErrorDomain", 3072, "The operation couldn't be completed."};
    auto domain = textField(m, "domain");
    auto message = textField(m, "message");
    // When both fields are wrong, the domain's error is the one reported.
    if (!domain || !message) return std::unexpected(!domain ? domain.error() : message.error());
    if (*domain) error.domain = **domain;
    if (*message) error.descriptionText = **message;
    if (auto it = m.find("code"); it != m.end()) {
      if (!it->is_number_integer()) return std::unexpected(ControlError("\"code\" must be an integer"));
      // Unsigned and signed values are compared in their own types, since a large unsigned number
      // read as signed would turn negative and slip past the limit. Where `long` has 64 bits,
      // 9223372036854775808 is one above `LONG_MAX` and is refused; where it has 32 bits, the
      // lower bound matters too.
      if (it->is_number_unsigned() ? it->get<uint64_t>() > uint64_t(LONG_MAX) : it->get<int64_t>() < int64_t(LONG_MIN))
        return std::unexpected(ControlError("\"code\" is out of range"));
      error.code = it->get<long>();
    }
    return finishShare(m, std::nullopt, false, error);
  });

  c.add("setHaptics", [](const ScriptObject& m) -> ControlResult {
    auto& hardware = haptics::HapticHardware::shared();
    if (auto it = m.find("supportsHaptics"); it != m.end()) {
      if (it->is_null())
        hardware.setSupportsHaptics(std::nullopt);
      else if (it->is_boolean())
        hardware.setSupportsHaptics(it->get<bool>());
      else
        return std::unexpected(ControlError("\"supportsHaptics\" must be a boolean or null"));
    }
    // The current faults serve as fallbacks, so a message naming only `failStart` leaves the
    // pattern and player faults as they are.
    auto faults = hardware.faults();
    auto start = boolField(m, "failStart", faults.engineStart);
    auto pattern = boolField(m, "failPattern", faults.pattern);
    auto player = boolField(m, "failPlayer", faults.player);
    auto clear = boolField(m, "clearPlayed", false);
    // All four flags are tested before the faults are stored or the log is cleared; the first
    // wrong one, in this order, gives the error.
    for (const auto* r : {&start, &pattern, &player, &clear})
      if (!*r) return std::unexpected(r->error());
    // Filled by position, so the order here has to follow the fields of the faults struct.
    hardware.setFaults({*start, *pattern, *player});
    if (*clear) haptics::PlaybackLog::shared().clear();
    // Read back from the hardware rather than echoed from the message, so the reply has a value
    // even when the field was null or absent.
    return ScriptObject{{"supportsHaptics", hardware.supportsHaptics()}};
  });

  c.addInspector(inspectDevices);
}
