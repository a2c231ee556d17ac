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

// Lookups shared by handlers; "scene" in a message picks a scene (default 0).
std::shared_ptr<uikit::Scene> sceneAt(size_t index);
size_t sceneIndex(const ScriptObject& message);
std::shared_ptr<WebHostViewController> rootControllerAt(size_t index);
std::shared_ptr<BridgeHost> bridgeAt(size_t index);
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
