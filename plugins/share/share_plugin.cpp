/*
 * Turns a page's share call into a system sheet and settles that call once, whatever the outcome.
 * Input is checked straight away, so a call with no usable item is rejected before anything is
 * queued. The rest runs on the main queue: the sheet is built, given a handler that answers the
 * call, and put on top of whatever the root already presents. When the sheet cannot go up, its
 * handler is removed first and the call is rejected directly.
 */
#include "plugins/share/share_plugin.h"

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/activity_view_controller.h"

namespace {
constexpr const char* kNothingToShare = "Must provide at least url, text or files";
constexpr const char* kShareInProgress = "Can't share while sharing is in progress";
constexpr const char* kShareError = "Error sharing item";
constexpr const char* kShareCanceled = "Share canceled";
// Our answer when the sheet cannot be shown at all (no bridge or root view
// controller): the page must not wait for a sheet that never comes.
constexpr const char* kUnableToShare = "Unable to display share sheet";

// Gives no URL for empty or unparsable text; callers then leave the item out and do not fail the
// call.
std::optional<foundation::URL> urlFromText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return foundation::URL::parse(text);
}

// Presents `sheet` on the last controller of the root's chain, or answers.
void presentShareSheet(const std::shared_ptr<uikit::ActivityViewController>& sheet, const PluginCallRef& call,
                       const std::shared_ptr<PluginBase>& plugin) {
  // A missing plugin, bridge or root all lead to a null presenter, which is answered further down.
  auto bridge = plugin ? plugin->bridge() : nullptr;
  auto root = bridge ? bridge->viewController() : nullptr;
  std::shared_ptr<uikit::ViewController> presenter = root;
  // Walks the whole chain, so a share sheet at any depth counts as busy. Otherwise `presenter`
  // ends on the deepest controller: with root presenting a browser, it is the browser.
  for (auto c = root ? root->presentedViewController() : nullptr; c; c = c->presentedViewController()) {
    if (std::dynamic_pointer_cast<uikit::ActivityViewController>(c)) {
      // This sheet is thrown away unshown. Without its handler it cannot answer the call a second
      // time.
      sheet->setCompletionWithItemsHandler(nullptr);
      call->reject(kShareInProgress);
      return;
    }
    presenter = c;
  }
  // Null where the sheet is not a popover, as on a phone. Otherwise it needs an anchor: a
  // zero-size rectangle at the middle of the presenter's view, so 1024 by 1366 gives (512, 683).
  if (auto popover = sheet->popoverPresentationController()) {
    if (presenter) {
      auto view = presenter->view();
      auto bounds = view->bounds();
      popover->setSourceView(view);
      popover->setSourceRect(
          uikit::Rect::make(bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2, 0, 0));
      popover->setPermittedArrowDirections(uikit::arrowNone);
    }
  }
  if (!presenter) {
    sheet->setCompletionWithItemsHandler(nullptr);
    call->reject(kUnableToShare);
    return;
  }
  presenter->present(sheet, true, nullptr);
  // present() returns nothing, so success is read from the sheet itself: it must now name
  // `presenter` as its presenting controller.
  if (sheet->presentingViewController() != presenter) {
    sheet->setCompletionWithItemsHandler(nullptr);
    call->reject(kUnableToShare);
  }
}

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<SharePlugin> kMethods[] = {
    {"canShare", kReturnPromise, &SharePlugin::canShare},
    {"share", kReturnPromise, &SharePlugin::share},
};

}  // namespace

// Both constructors fill pluginMethods from the table that invoke() also uses, so a method added
// there is declared and callable together.
SharePlugin::SharePlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)) {}

SharePlugin::SharePlugin() : pluginMethods(declaredMethods(kMethods)) {}

bool SharePlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

void SharePlugin::canShare(const PluginCallRef& call) { call->resolve(ScriptObject{{"value", true}}); }

void SharePlugin::share(const PluginCallRef& call) {
  std::vector<uikit::ActivityItem> items;
  // The order of these blocks is the order of the items on the sheet: text, then URL, then files.
  if (auto text = call->getString("text")) items.emplace_back(*text);
  if (auto urlText = call->getString("url")) {
    if (auto url = urlFromText(*urlText)) items.emplace_back(*url);
  }
  auto title = call->getString("title");
  if (auto files = call->getArray("files")) {
    for (const auto& file : *files) {
      // Entries such as 1 or null are skipped one by one, so a bad entry does not spoil the rest
      // of the list.
      if (!file.is_string()) continue;
      if (auto url = urlFromText(file.get<std::string>())) items.emplace_back(*url);
    }
  }
  if (items.empty()) {
    call->reject(kNothingToShare);
    return;
  }
  // The queued block does not keep the plugin alive. If it is gone by then, lock() gives null and
  // the call, held strongly, is still rejected.
  std::weak_ptr<PluginBase> weak = weak_from_this();
  dispatch::mainQueue().async([items = std::move(items), title, call, weak] {
    auto sheet = std::make_shared<uikit::ActivityViewController>(items, std::vector<std::string>{});
    if (title) sheet->setValue(*title, "subject");
    sheet->setCompletionWithItemsHandler([call](const std::optional<std::string>& activityType, bool completed,
                                                const std::vector<std::any>&,
                                                const std::optional<foundation::Error>& error) {
      // Tested before `completed`, so an outcome that has both an error and completed set to true
      // is a rejection.
      if (error) {
        call->reject(kShareError, std::nullopt, error);
      } else if (completed) {
        call->resolve(ScriptObject{{"activityType", activityType.value_or("")}});
      } else {
        call->reject(kShareCanceled);
      }
    });
    presentShareSheet(sheet, call, weak.lock());
  });
}
