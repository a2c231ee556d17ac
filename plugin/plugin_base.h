// The base of every plugin: its declaration (identifier, script name, method
// table), the load hook, method dispatch by table name, event emission, and
// access to the bridge, the web view and the plugin's settings. The bridge is
// held weakly: a plugin never owns it.
#pragma once

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/geometry.h"
#include "plugin/bridge_handle.h"
#include "plugin/plugin_call.h"
#include "plugin/plugin_method_entry.h"
#include "plugin/plugin_settings.h"

namespace uikit {
class ViewController;
}

class PluginBase : public std::enable_shared_from_this<PluginBase> {
 public:
  PluginBase() = default;
  PluginBase(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName);
  virtual ~PluginBase() = default;
  PluginBase(const PluginBase&) = delete;
  PluginBase& operator=(const PluginBase&) = delete;

  // The declaration the bridge reads.
  virtual std::string getIdentifier() const = 0;
  virtual std::string getJsName() const = 0;
  virtual std::vector<PluginMethodEntry> getPluginMethods() const = 0;

  virtual void load() {}
  // Runs the operation named `method` with `call`; false when the plugin has
  // no such operation.
  virtual bool invoke(const std::string& method, const PluginCallRef& call) = 0;

  void emitEvent(const std::string& eventName, const std::optional<ScriptObject>& data = std::nullopt,
                 bool retainUntilConsumed = false);
  // Makes a controller about to be presented as a popover appear centred over
  // the web view, with `size` as its content size when given. Main queue.
  void centerPopover(const std::shared_ptr<uikit::ViewController>& controller,
                     std::optional<uikit::Size> size = std::nullopt);

  std::shared_ptr<BridgeHandle> bridge() const { return bridge_.lock(); }
  std::shared_ptr<webkit::WebView> webView() const;
  PluginSettings settings() const;
  const std::string& pluginId() const { return pluginId_; }
  const std::string& pluginName() const { return pluginName_; }

 private:
  std::weak_ptr<BridgeHandle> bridge_;
  std::string pluginId_;
  std::string pluginName_;
};

// One row of a plugin's method table: the script-visible name, its return
// kind and the member that runs it. A plugin keeps one such table, and its
// declaration (getPluginMethods) and its dispatch (invoke) both read it, so
// the two cannot disagree.
template <class P>
struct PluginMethod {
  const char* name;
  const char* returnType;
  void (P::*handler)(const PluginCallRef&);
};

// The declared entries of `table` (rows with name, returnType), in its order.
template <class Table>
std::vector<PluginMethodEntry> declaredMethods(const Table& table) {
  std::vector<PluginMethodEntry> out;
  out.reserve(std::size(table));
  for (const auto& row : table) out.push_back({row.name, row.returnType});
  return out;
}

// Runs the row of `table` named exactly `method` (rows with name, handler);
// false, with nothing run, for a name the table does not hold.
template <class P, class Table>
bool dispatchMethod(P* plugin, const Table& table, std::string_view method, const PluginCallRef& call) {
  for (const auto& row : table) {
    // The first letter rules out most rows without measuring the name.
    if (!method.empty() && method.front() == row.name[0] && method == row.name) {
      (plugin->*row.handler)(call);
      return true;
    }
  }
  return false;
}
