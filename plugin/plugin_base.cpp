/*
 * Gives a plugin its way to the bridge, which is held weakly: each helper here locks it first and
 * settles for no event, no view or empty settings when it is gone.
 */
#include "plugin/plugin_base.h"

#include "platform/uikit/view_controller.h"
#include "platform/webkit/web_view.h"

PluginBase::PluginBase(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : bridge_(std::move(bridge)), pluginId_(std::move(pluginId)), pluginName_(std::move(pluginName)) {}

void PluginBase::emitEvent(const std::string& eventName, const std::optional<ScriptObject>& data,
                           bool retainUntilConsumed) {
  // The local shared pointer keeps the bridge alive for the whole call. With no bridge the event
  // is dropped, even one that was to be retained.
  if (auto b = bridge()) b->emitEvent(getJsName(), eventName, data, retainUntilConsumed);
}

std::shared_ptr<webkit::WebView> PluginBase::webView() const {
  auto b = bridge();
  return b ? b->webView() : nullptr;
}

PluginSettings PluginBase::settings() const {
  auto b = bridge();
  return b ? b->settingsFor(getJsName()) : PluginSettings();
}

void PluginBase::centerPopover(const std::shared_ptr<uikit::ViewController>& controller,
                               std::optional<uikit::Size> size) {
  if (!controller) return;
  if (size) controller->setPreferredContentSize(*size);
  auto popover = controller->popoverPresentationController();
  auto view = webView();
  if (!popover || !view) return;
  auto bounds = view->bounds();
  popover->setSourceView(view);
  // A zero-sized anchor at the middle: bounds of 400 by 800 give the point (200, 400).
  popover->setSourceRect(uikit::Rect::make(bounds.width() / 2, bounds.height() / 2, 0, 0));
  popover->setPermittedArrowDirections(uikit::arrowNone);
}
