/*
 * Passes scripts to the installed backend, or completes with neither value nor error on a later
 * main-queue turn.
 */
#include "platform/webkit/web_view.h"

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/main_thread.h"

namespace webkit {

void WebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  UIKIT_ASSERT_MAIN();
  // An empty std::function throws when called, so a no-op takes its place.
  if (!completion) completion = [](auto, auto) {};
  if (!backend_) {
    dispatch::mainQueue().async([completion] { completion(std::nullopt, std::nullopt); });
    return;
  }
  backend_->evaluate(script, std::move(completion));
}

}  // namespace webkit
