// What the simulated device has played: every impact, notification and
// selection tick, continuous haptic and alert sound, with the main-queue
// clock's time. Tests and the headless host inspect it; one per process.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"

namespace haptics {

enum class PlayedKind { impact, notification, selection, continuous, alertSound };

const char* playedKindName(PlayedKind kind);

struct Played {
  PlayedKind kind = PlayedKind::impact;
  std::optional<int> style = std::nullopt;        // impact style or notification type raw value
  std::optional<double> duration = std::nullopt;  // seconds, continuous haptics only
  std::optional<double> intensity = std::nullopt;
  std::optional<double> sharpness = std::nullopt;
  std::optional<unsigned> soundId = std::nullopt;  // alert sounds only
  double time = 0;
};

class PlaybackLog {
 public:
  static PlaybackLog& shared();
  void record(Played played);
  std::vector<Played> entries() const;
  void clear();

 private:
  mutable dispatch::Mutex mutex_;
  std::vector<Played> entries_ GUARDED_BY(mutex_);
};

// The main queue's clock now; what each entry is stamped with.
double playbackTime();

}  // namespace haptics
