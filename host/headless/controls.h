// Control lines: {"control": NAME, ...} act as the device and the user. Each
// area registers its handlers here; handlers run on the main queue and answer
// with fields for the reply, or an error text.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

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

using ControlResult = std::expected<ScriptObject, std::string>;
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
std::expected<size_t, std::string> sceneField(const ScriptObject& message);
std::expected<std::shared_ptr<uikit::Scene>, std::string> sceneFor(const ScriptObject& message);
// The bridge root shown in the message's scene, or why there is none.
std::expected<std::shared_ptr<WebHostViewController>, std::string> bridgeRootFor(const ScriptObject& message);
std::shared_ptr<WebHostViewController> bridgeRootOfScene(const std::shared_ptr<uikit::Scene>& scene);
// Page `page`'s root controller and bridge.
std::shared_ptr<WebHostViewController> rootControllerAt(size_t page);
std::shared_ptr<BridgeHost> bridgeAt(size_t page);
// Typed reads of optional control fields: the fallback when absent, an
// error naming the field when it has another type.
std::expected<bool, std::string> boolField(const ScriptObject& m, const char* key, bool fallback);
std::expected<double, std::string> numberField(const ScriptObject& m, const char* key, double fallback);
std::expected<std::optional<std::string>, std::string> textField(const ScriptObject& m, const char* key);
ScriptObject rectJson(double x, double y, double w, double h);
// After a device change: windows and root views follow the screen; root and
// web views take the device's safe area.
void applyDeviceToWindows();

void registerCoreControls();
void registerStatusBarControls();
void registerKeyboardControls();
// Browser sheet, share sheet and haptics.
void registerDevicesControls();
// Every area's controls; one line per area.
void registerAllControls();
