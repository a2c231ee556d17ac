// Who hears of a finished download task, and with what: the mapping from a
// transfer's outcome to the callbacks the session's delegate queue runs, as
// a pure function beside the transfer loop that applies it.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/url.h"

namespace foundation {

struct FinishedOutcome {
  bool hasHandler = false;     // the task was made with a completion handler
  bool hasDelegate = false;    // the session still holds its delegate
  std::optional<Error> error;  // the transfer's, once its body has been placed
  std::string bodyPath;        // where the body is while the callbacks run
};

// What fires, in this order: the last progress report, then the handler or
// didFinishDownloadingToURL, then (the body released) didCompleteWithError.
// A task with a handler reports to it alone; a failed one has no location.
struct FinishedDelivery {
  bool lastProgress = false;          // didWriteData with the final totals
  bool handler = false;               // handler(location, response, error)
  bool didFinishDownloading = false;  // didFinishDownloadingToURL(location)
  bool didComplete = false;           // didCompleteWithError(error)
  std::optional<URL> location;        // the body's file URL, on success only
  std::optional<Error> error;
};
[[nodiscard]] FinishedDelivery finishedDelivery(const FinishedOutcome& outcome);

}  // namespace foundation
