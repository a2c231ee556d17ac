/*
 * Spaces out the reports of a download's running byte count. On the session's thread, due() sets
 * posted_ to claim the one report in flight; on the delegate queue, take() clears it and returns
 * the difference from the last total told.
 */
#include "platform/foundation/download_progress.h"

#include <algorithm>

namespace foundation {

namespace {
void sooner(std::optional<double>& nextDue, double at) { nextDue = nextDue ? std::min(*nextDue, at) : at; }
}  // namespace

bool DownloadProgress::due(double now, std::optional<double>& nextDue) {
  onSession_.check("DownloadProgress::due");
  int64_t total = written_.load();
  if (total == queuedTotal_) return false;
  double at = lastPost_ + kInterval;
  if (now < at) {
    sooner(nextDue, at);
    return false;
  }
  // One report in flight at a time; it reads the totals when it runs.
  if (posted_.exchange(true)) {
    sooner(nextDue, now + kRetry);
    return false;
  }
  queuedTotal_ = total;
  lastPost_ = now;
  return true;
}

std::optional<DownloadProgress::Report> DownloadProgress::take() {
  onDelegate_.check("DownloadProgress::take");
  posted_.store(false);
  int64_t total = written_.load();
  // As the flag is already cleared, due() may post again before the total is read; this report
  // then carries those bytes too, and the next finds nothing new.
  if (total == reported_) return std::nullopt;
  Report report{total - reported_, total, expected_.load()};
  reported_ = total;
  return report;
}

}  // namespace foundation
