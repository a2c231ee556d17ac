// The progress of one download, coalesced: the URL session's thread counts
// the bytes as they arrive and posts a report at most every kInterval; the
// report, when the delegate queue runs it, carries whatever has arrived by
// then. Shared by the transfer and the reports in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/dispatch/queue_checker.h"

namespace foundation {

class DownloadProgress {
 public:
  // Seconds on the session's clock; each report wakes the delegate queue.
  static constexpr double kInterval = 0.005;
  // How soon to look again while the last report has not run yet.
  static constexpr double kRetry = 0.001;

  struct Report {
    int64_t bytesWritten;
    int64_t totalBytesWritten;
    int64_t totalBytesExpected;  // -1 when unknown
    bool operator==(const Report&) const = default;
  };

  // Session thread.
  void arrived(int64_t totalBytes) { written_.store(totalBytes); }
  void expect(int64_t totalBytes) { expected_.store(totalBytes); }
  // Session thread: true when a report is to be posted now. Otherwise, when
  // bytes are still unreported, `nextDue` says when to ask again (on the
  // clock `now` is read from); it is left alone when nothing waits.
  bool due(double now, std::optional<double>& nextDue);

  // Delegate queue, in a posted report: what it tells, or nothing when no
  // byte is new since the last one.
  std::optional<Report> take();

 private:
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> expected_{-1};
  std::atomic<bool> posted_{false};
  dispatch::ThreadChecker onSession_;
  int64_t queuedTotal_ GUARDED_BY(onSession_) = 0;
  double lastPost_ GUARDED_BY(onSession_) = -std::numeric_limits<double>::infinity();
  dispatch::ThreadChecker onDelegate_;
  int64_t reported_ GUARDED_BY(onDelegate_) = 0;
};

}  // namespace foundation
