// The URL-session delegate of a download with progress: reports bytes to
// the page at most every 0.1 s when the total is known (every time when it
// is not) and hands the outcome to the download's completion handler. Lives
// as long as its session holds it; touched only on that session's serial
// delegate queue, which each callback checks. Time is the main queue's
// clock, so tests drive it.
#pragma once

#include <memory>
#include <optional>

#include "platform/dispatch/queue_checker.h"
#include "platform/foundation/url_session.h"
#include "plugins/filesystem/download_file_operation.h"

class ProgressDelegate final : public foundation::URLSessionDownloadDelegate {
 public:
  ProgressDelegate(foundation::DownloadCompletionHandler handler, ProgressEmitter emitter)
      : handler(std::move(handler)), emitter(std::move(emitter)) {}

  foundation::DownloadCompletionHandler handler;
  std::optional<foundation::URL> downloadLocation;
  ProgressEmitter emitter;
  double lastEmitTimestamp = 0;

  void didWriteData(foundation::URLSessionDownloadTask& task, int64_t bytesWritten, int64_t totalBytesWritten,
                    int64_t totalBytesExpected) override;
  void didFinishDownloadingToURL(foundation::URLSessionDownloadTask& task, const foundation::URL& location) override;
  void didCompleteWithError(foundation::URLSessionDownloadTask& task,
                            const std::optional<foundation::Error>& error) override;

 private:
  // The session's delegate queue is one thread; the callbacks check it.
  dispatch::ThreadChecker onDelegateQueue_;
};
