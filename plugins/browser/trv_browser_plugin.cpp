/*
 * Runs the page's open and close calls. open checks its options and takes the Browser's single
 * slot on the calling thread, then presents the sheet in a main-queue block; close does its work
 * in such a block. Browser events come back through a handler that open installs and go out as
 * page events. The slot stays taken until cleanup, so a presentation that fails must clear it, or
 * later opens would be refused.
 */
#include "plugins/browser/trv_browser_plugin.h"

#include "platform/dispatch/main_queue.h"
#include "plugin/bridge_helpers.h"

namespace {
constexpr const char* kInvalidUrl = "Must provide a valid URL to open";
constexpr const char* kUnableToDisplay = "Unable to display URL";
constexpr const char* kNoActiveWindow = "No active window to close!";

// The script API: names, return kinds and the members that run them.
constexpr PluginMethod<TRVBrowserPlugin> kMethods[] = {
    {"open", kReturnPromise, &TRVBrowserPlugin::open},
    {"close", kReturnPromise, &TRVBrowserPlugin::close},
};

}  // namespace

TRVBrowserPlugin::TRVBrowserPlugin(std::weak_ptr<BridgeHandle> bridge, std::string pluginId, std::string pluginName)
    : PluginBase(std::move(bridge), std::move(pluginId), std::move(pluginName)),
      pluginMethods(declaredMethods(kMethods)),
      implementation(std::make_shared<Browser>()) {}

TRVBrowserPlugin::TRVBrowserPlugin()
    : pluginMethods(declaredMethods(kMethods)), implementation(std::make_shared<Browser>()) {}

bool TRVBrowserPlugin::invoke(const std::string& method, const PluginCallRef& call) {
  return dispatchMethod(this, kMethods, method, call);
}

void TRVBrowserPlugin::open(const PluginCallRef& call) {
  auto text = call->getString("url");
  // Empty text is no URL on the device either.
  auto url = text && !text->empty() ? foundation::URL::parse(*text) : std::nullopt;
  if (!url) {
    call->reject(kInvalidUrl);
    return;
  }
  std::optional<uikit::Color> tint;
  if (auto colorText = call->getString("toolbarColor")) tint = parseHexColor(*colorText);
  // Compared exactly, so "Popover", a non-string or a missing value gives full screen.
  auto style = call->getString("presentationStyle") == "popover" ? uikit::ModalPresentationStyle::popover
                                                                 : uikit::ModalPresentationStyle::fullScreen;
  if (!implementation->prepare(*url, tint, style)) {
    call->reject(kUnableToDisplay);
    return;
  }
  auto controller = implementation->viewController();
  if (!controller) {
    call->reject(kUnableToDisplay);
    return;
  }
  std::weak_ptr<TRVBrowserPlugin> weak = std::static_pointer_cast<TRVBrowserPlugin>(shared_from_this());
  // The plugin owns the Browser, which owns this handler, so a strong pointer here would form a
  // cycle that keeps both alive.
  implementation->setBrowserEventDidOccur([weak](BrowserEvent event) {
    if (auto self = weak.lock()) self->browserEventDidOccur(event);
  });

  // The call is held strongly so that it can be answered even when the plugin is gone; the plugin
  // is held weakly so that a queued block doesn't prolong its life.
  dispatch::mainQueue().async([call, style, controller, weak] {
    if (style == uikit::ModalPresentationStyle::popover) {
      auto width = call->getInt("width");
      // Both values are needed: with width 300 and no height, neither is used and the popover is
      // centred without a size.
      auto height = width ? call->getInt("height") : std::nullopt;
      if (auto self = weak.lock()) {
        if (width && height)
          self->centerPopover(controller, uikit::Size{static_cast<double>(*width), static_cast<double>(*height)});
        else
          self->centerPopover(controller);
      }
    }
    // A root is found only through a locked self, so past the check below self is known to be
    // non-null, and it stays alive to the end of the block.
    auto self = weak.lock();
    auto bridge = self ? self->bridge() : nullptr;
    auto root = bridge ? bridge->viewController() : nullptr;
    if (!root) {
      // Nothing to present on: the sheet will never show, so forget it and
      // answer rather than leave the page waiting.
      if (self) self->implementation->cleanup();
      call->reject(kUnableToDisplay);
      return;
    }
    root->present(controller, true, [call] { call->resolve(); });
    if (controller->presentingViewController() != root) {
      // The root refused (it already presents another controller): the
      // completion will never run.
      self->implementation->cleanup();
      call->reject(kUnableToDisplay);
    }
  });
}

void TRVBrowserPlugin::close(const PluginCallRef& call) {
  std::weak_ptr<TRVBrowserPlugin> weak = std::static_pointer_cast<TRVBrowserPlugin>(shared_from_this());
  dispatch::mainQueue().async([call, weak] {
    auto self = weak.lock();
    // Looked up on the main queue, so a close sent right after an open runs behind its
    // presentation block and can find the sheet.
    if (!self || !self->implementation->viewController()) {
      call->reject(kNoActiveWindow);
      return;
    }
    auto bridge = self->bridge();
    auto root = bridge ? bridge->viewController() : nullptr;
    if (!root) {
      // No window left to dismiss from: the sheet went with it.
      self->implementation->cleanup();
      call->reject(kNoActiveWindow);
      return;
    }
    // cleanup raises no event, so a close by script resolves its call and gives no
    // browserFinished.
    root->dismiss(true, [call, weak] {
      call->resolve();
      if (auto plugin = weak.lock()) plugin->implementation->cleanup();
    });
  });
}

void TRVBrowserPlugin::browserEventDidOccur(BrowserEvent event) {
  switch (event) {
    case BrowserEvent::loaded:
      emitEvent("browserPageLoaded");
      break;
    case BrowserEvent::finished: {
      auto b = bridge();
      auto root = b ? b->viewController() : nullptr;
      if (!root) return;
      std::weak_ptr<TRVBrowserPlugin> weak = std::static_pointer_cast<TRVBrowserPlugin>(shared_from_this());
      // The event waits for the dismissal to complete, so a page that hears it no longer has the
      // sheet above it.
      root->dismiss(true, [weak] {
        if (auto self = weak.lock()) self->emitEvent("browserFinished");
      });
      break;
    }
  }
}
