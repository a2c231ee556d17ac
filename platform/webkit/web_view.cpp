/*
 * Passes scripts to the installed backend and its answer to the caller's completion.
 */
#include "platform/webkit/web_view.h"

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/uikit/main_thread.h"

namespace webkit {

void WebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  UIKIT_ASSERT_MAIN();
  // Both paths below call the completion unchecked, and calling an empty std::function throws.
  if (!completion) completion = [](auto, auto) {};
  if (!backend_) {
    // Queued even though the answer is already known, so the completion does not run inside the
    // caller's own call.
    dispatch::mainQueue().async([completion] { completion(std::nullopt, std::nullopt); });
    return;
  }
  // The backend answers on the main queue, as the page's callers expect.
  backend_->evaluate(script, [completion = std::move(completion)](std::optional<nlohmann::ordered_json> value,
                                                                  std::optional<foundation::Error> error) {
    const dispatch::QueueChecker onMain;
    onMain.check("WebView::evaluateJavaScript's completion");
    completion(std::move(value), std::move(error));
  });
}

}  // namespace webkit
