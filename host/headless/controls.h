// Control lines: {"control": NAME, ...} act as the device and the user. Each
// area registers its handlers here; handlers run on the main queue and answer
// with fields for the reply, or an error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/uikit/screen.h"
#include "plugin/script_object.h"

namespace dispatch {
class ManualQueue;
}
namespace uikit {
class Scene;
}
class BridgeHost;
class ScriptResults;
class WebHostViewController;

// Why a control line could not be carried out. Its description is the
// reply's "error" text.
class ControlError {
 public:
  explicit ControlError(std::string text) : text_(std::move(text)) {}
  // A field given with the wrong type: "\"key\" must be <what>".
  static ControlError wrongType(std::string_view key, std::string_view what) {
    return ControlError("\"" + std::string(key) + "\" must be " + std::string(what));
  }

  const std::string& description() const { return text_; }
  bool operator==(const ControlError&) const = default;

 private:
  std::string text_;
};

using ControlResult = std::expected<ScriptObject, ControlError>;
using ControlHandler = std::function<ControlResult(const ScriptObject& message)>;
// Adds keys to the "inspect" control's result.
using Inspector = std::function<void(ScriptObject& result)>;

class Controls {
 public:
  static Controls& shared();
  void add(const std::string& name, ControlHandler handler);
  void addInspector(Inspector inspector);
  // Main queue. The reply for one control line.
  ScriptObject run(const ScriptObject& message);
  ScriptObject inspect();

  // The state handlers work with, set by the headless host.
  std::shared_ptr<dispatch::ManualQueue> manualQueue;  // null on the real clock
  std::shared_ptr<ScriptResults> scriptResults;

 private:
  std::vector<std::pair<std::string, ControlHandler>> handlers_;
  std::vector<Inspector> inspectors_;
};

// Lookups shared by handlers. "scene" in a message picks a connected scene
// by the index `connectScene` answers with (default 0), the same for every
// control; pages count bridge windows only, in connection order.
std::shared_ptr<uikit::Scene> sceneAt(size_t index);
// The "scene" field: absent → 0; anything but an index is an error.
[[nodiscard]] std::expected<size_t, ControlError> sceneField(const ScriptObject& message);
[[nodiscard]] std::expected<std::shared_ptr<uikit::Scene>, ControlError> sceneFor(const ScriptObject& message);
// The bridge root shown in the message's scene, or why there is none.
[[nodiscard]] std::expected<std::shared_ptr<WebHostViewController>, ControlError> bridgeRootFor(
    const ScriptObject& message);
std::shared_ptr<WebHostViewController> bridgeRootOfScene(const std::shared_ptr<uikit::Scene>& scene);
// Page `page`'s root controller and bridge.
std::shared_ptr<WebHostViewController> rootControllerAt(size_t page);
std::shared_ptr<BridgeHost> bridgeAt(size_t page);
// Typed reads of optional control fields: the fallback when absent, an
// error naming the field when it has another type.
[[nodiscard]] std::expected<bool, ControlError> boolField(const ScriptObject& m, const char* key, bool fallback);
[[nodiscard]] std::expected<double, ControlError> numberField(const ScriptObject& m, const char* key, double fallback);
[[nodiscard]] std::expected<std::optional<std::string>, ControlError> textField(const ScriptObject& m, const char* key);
ScriptObject rectJson(double x, double y, double w, double h);
// After a device change: windows and root views follow the screen.
void applyDeviceToWindows();
// Turns the device as the user does: the root controllers hear of the new
// size first, then the windows take it. The reason when it cannot turn.
std::optional<std::string> rotateDevice(uikit::Orientation to);
// The window device took a new size: the scene follows it the same way.
void resizeWindowDevice(uikit::Size size);

void registerCoreControls();
void registerStatusBarControls();
void registerKeyboardControls();
// Browser sheet, share sheet and haptics.
void registerDevicesControls();
// Every area's controls; one line per area.
void registerAllControls();
