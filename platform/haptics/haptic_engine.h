// A CoreHaptics-like engine on the simulated device: the hardware capability
// query, engine start and reset handling, events, patterns and pattern
// players; playing records into the PlaybackLog. HapticHardware holds what a
// test or the headless host sets per device: whether the hardware supports
// haptics (by default phones do and pads do not) and injected failures.
// An engine's destructor touches no process-wide state, since pending
// main-queue work may release one during exit.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/error.h"

namespace haptics {

inline constexpr const char* kHapticErrorDomain = "com.apple.CoreHaptics";

struct HapticFaults {
  bool engineStart = false;  // every start (and restart) fails
  bool pattern = false;      // building a pattern fails
  bool player = false;       // making or starting a player fails
};

class HapticHardware {
 public:
  static HapticHardware& shared();
  bool supportsHaptics() const;
  // Absent follows the device idiom.
  void setSupportsHaptics(std::optional<bool> supported);
  HapticFaults faults() const;
  void setFaults(HapticFaults faults);
  void reset();

 private:
  mutable dispatch::Mutex mutex_;
  std::optional<bool> supported_ GUARDED_BY(mutex_);
  HapticFaults faults_ GUARDED_BY(mutex_);
};

struct HapticDeviceCapability {
  bool supportsHaptics = false;
};

enum class HapticEventParameterID { hapticIntensity, hapticSharpness };
struct HapticEventParameter {
  HapticEventParameterID parameterID;
  float value;
};

enum class HapticEventType { hapticTransient, hapticContinuous };
struct HapticEvent {
  HapticEventType type;
  std::vector<HapticEventParameter> parameters;
  double relativeTime = 0;
  double duration = 0;
};

struct HapticDynamicParameter {
  HapticEventParameterID parameterID;
  float value;
  double relativeTime = 0;
};

class HapticPattern {
 public:
  // Fails for an event with a negative or non-finite time or duration.
  [[nodiscard]] static std::expected<HapticPattern, foundation::Error> make(
      std::vector<HapticEvent> events, std::vector<HapticDynamicParameter> parameters);
  const std::vector<HapticEvent>& events() const { return events_; }
  // Seconds from the pattern's start to the end of its last event.
  double length() const;

 private:
  std::vector<HapticEvent> events_;
};

class HapticEngine;

class HapticPatternPlayer {
 public:
  // Plays the pattern `atTime` seconds from now (0: at once) on its engine,
  // which must be running.
  [[nodiscard]] std::expected<void, foundation::Error> start(double atTime);

 private:
  friend class HapticEngine;
  HapticPatternPlayer(std::weak_ptr<HapticEngine> engine, HapticPattern pattern)
      : engine_(std::move(engine)), pattern_(std::move(pattern)) {}
  std::weak_ptr<HapticEngine> engine_;
  HapticPattern pattern_;
};

class HapticEngine : public std::enable_shared_from_this<HapticEngine> {
 public:
  static HapticDeviceCapability capabilitiesForHardware();
  static std::shared_ptr<HapticEngine> create();
  ~HapticEngine();
  HapticEngine(const HapticEngine&) = delete;
  HapticEngine& operator=(const HapticEngine&) = delete;

  [[nodiscard]] std::expected<void, foundation::Error> start();
  void stop();
  bool isRunning() const { return running_; }
  // Called after the system has reset the engine; the engine is stopped then.
  void setResetHandler(std::function<void()> handler) { resetHandler_ = std::move(handler); }
  // The system resets the engine (a media-server restart, say).
  void simulateReset();
  [[nodiscard]] std::expected<std::shared_ptr<HapticPatternPlayer>, foundation::Error> makePlayer(
      const HapticPattern& pattern);

  // Engines alive in the process; an engine released before its pattern
  // ended would cut the haptic short.
  static int liveCount();
  // The engine created last, while something still holds it.
  static std::shared_ptr<HapticEngine> mostRecent();
  // When the last pattern started on this engine ends, on the main clock.
  double playingUntil() const { return playingUntil_; }

 private:
  friend class HapticPatternPlayer;
  HapticEngine();
  bool running_ = false;
  double playingUntil_ = 0;
  std::function<void()> resetHandler_;
};

}  // namespace haptics
