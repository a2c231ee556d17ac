/*
 * Keeps the process-wide list of played entries behind a mutex. record stores an entry as given,
 * its time included, so the caller must stamp it first, and entries returns a copy that can be
 * read without the lock.
 */
#include "platform/haptics/playback_log.h"

#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"

namespace haptics {

const char* playedKindName(PlayedKind kind) {
  switch (kind) {
    case PlayedKind::impact:
      return "impact";
    case PlayedKind::notification:
      return "notification";
    case PlayedKind::selection:
      return "selection";
    case PlayedKind::continuous:
      return "continuous";
    case PlayedKind::alertSound:
      return "alertSound";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

PlaybackLog& PlaybackLog::shared() {
  static PlaybackLog log;
  return log;
}

void PlaybackLog::record(Played played) {
  dispatch::MutexLock lock(mutex_);
  entries_.push_back(played);
}

std::vector<Played> PlaybackLog::entries() const {
  dispatch::MutexLock lock(mutex_);
  return entries_;
}

void PlaybackLog::clear() {
  dispatch::MutexLock lock(mutex_);
  entries_.clear();
}

double playbackTime() { return dispatch::mainQueue().clock().now(); }

}  // namespace haptics
