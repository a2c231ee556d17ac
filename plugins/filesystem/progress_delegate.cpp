/*
 * Passes a download's progress to the emitter and its outcome to the completion handler, keeping
 * the last emit time and the file's location between callbacks.
 */
#include "plugins/filesystem/progress_delegate.h"

#include "platform/dispatch/main_queue.h"

void ProgressDelegate::didWriteData(foundation::URLSessionDownloadTask&, int64_t, int64_t totalBytesWritten,
                                    int64_t totalBytesExpected) {
  onDelegateQueue_.check("ProgressDelegate::didWriteData");
  double now = dispatch::mainQueue().clock().wallNow();
  if (totalBytesExpected >= 1) {
    // After a report at 10.00 s, one at 10.05 is dropped without moving the timestamp, and one at
    // 10.20 goes out.
    if (now - lastEmitTimestamp < 0.1) return;
    emitter(totalBytesWritten, totalBytesExpected);
  } else {
    // A total of 0 tells the emitter that the size is unknown.
    emitter(totalBytesWritten, 0);
  }
  lastEmitTimestamp = now;
}

void ProgressDelegate::didFinishDownloadingToURL(foundation::URLSessionDownloadTask& task,
                                                 const foundation::URL& location) {
  onDelegateQueue_.check("ProgressDelegate::didFinishDownloadingToURL");
  downloadLocation = location;
  handler(downloadLocation, task.response(), task.error());
}

void ProgressDelegate::didCompleteWithError(foundation::URLSessionDownloadTask& task,
                                            const std::optional<foundation::Error>& error) {
  onDelegateQueue_.check("ProgressDelegate::didCompleteWithError");
  // A success was answered when the file arrived.
  if (!error) return;
  // The location is still empty here unless a file arrived before the error.
  handler(downloadLocation, task.response(), error);
}
