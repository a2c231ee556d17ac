/*
 * Plays haptic patterns by writing them to the PlaybackLog. HapticPattern::make checks the events,
 * HapticEngine::makePlayer pairs the pattern with a weak reference to the engine, and the player's
 * start works out the times and records. A player can be made on a stopped engine, but the engine
 * must be running when the player starts. Each of these steps asks the shared HapticHardware for
 * injected faults, so a changed setting acts from the next call.
 */
#include "platform/haptics/haptic_engine.h"

#include <atomic>
#include <cmath>

#include "platform/dispatch/mutex.h"
#include "platform/haptics/playback_log.h"
#include "platform/uikit/screen.h"

namespace haptics {

namespace {
// Constant-initialised and trivially destructible, so an engine released during exit can still
// lower the count.
std::atomic<int> liveEngines{0};

[[nodiscard]] foundation::Error hapticError(long code, const char* text) { return {kHapticErrorDomain, code, text}; }
}  // namespace

HapticHardware& HapticHardware::shared() {
  static HapticHardware hardware;
  return hardware;
}

bool HapticHardware::supportsHaptics() const {
  dispatch::MutexLock lock(mutex_);
  // A set value wins even when it is false: a phone set to false reports no haptics until reset or
  // an absent value restores the idiom's answer.
  if (supported_) return *supported_;
  return uikit::Device::idiom() == uikit::UserInterfaceIdiom::phone;
}

void HapticHardware::setSupportsHaptics(std::optional<bool> supported) {
  dispatch::MutexLock lock(mutex_);
  supported_ = supported;
}

HapticFaults HapticHardware::faults() const {
  dispatch::MutexLock lock(mutex_);
  return faults_;
}

void HapticHardware::setFaults(HapticFaults faults) {
  dispatch::MutexLock lock(mutex_);
  faults_ = faults;
}

void HapticHardware::reset() {
  dispatch::MutexLock lock(mutex_);
  supported_.reset();
  faults_ = {};
}

std::expected<HapticPattern, foundation::Error> HapticPattern::make(std::vector<HapticEvent> events,
                                                                    std::vector<HapticDynamicParameter>) {
  if (HapticHardware::shared().faults().pattern) return std::unexpected(hapticError(-4812, "Invalid pattern"));
  for (const auto& e : events) {
    // The finite check is needed beside the sign check because NaN < 0 is false, and a NaN would
    // otherwise reach the time sums.
    if (!std::isfinite(e.relativeTime) || !std::isfinite(e.duration) || e.relativeTime < 0 || e.duration < 0)
      return std::unexpected(hapticError(-4812, "Invalid event time or duration"));
  }
  HapticPattern pattern;
  pattern.events_ = std::move(events);
  return pattern;
}

// The latest end counts, not the last element's: events at 0 for 1.0 s and at 0.2 for 0.3 s give
// 1.0. An empty pattern gives 0.
double HapticPattern::length() const {
  double end = 0;
  for (const auto& e : events_) end = std::max(end, e.relativeTime + e.duration);
  return end;
}

HapticDeviceCapability HapticEngine::capabilitiesForHardware() { return {HapticHardware::shared().supportsHaptics()}; }

HapticEngine::HapticEngine() { ++liveEngines; }

static dispatch::Mutex recentMutex;
// Weak, so that remembering the engine does not keep it alive; mostRecent returns null once its
// last owner lets go.
static std::weak_ptr<HapticEngine> recentEngine GUARDED_BY(recentMutex);

std::shared_ptr<HapticEngine> HapticEngine::create() {
  // The constructor is private, which rules out make_shared. Shared ownership is required because
  // makePlayer relies on weak_from_this.
  auto engine = std::shared_ptr<HapticEngine>(new HapticEngine());
  dispatch::MutexLock lock(recentMutex);
  recentEngine = engine;
  return engine;
}

std::shared_ptr<HapticEngine> HapticEngine::mostRecent() {
  dispatch::MutexLock lock(recentMutex);
  return recentEngine.lock();
}

HapticEngine::~HapticEngine() { --liveEngines; }

int HapticEngine::liveCount() { return liveEngines.load(); }

std::expected<void, foundation::Error> HapticEngine::start() {
  // Missing support is reported ahead of an injected start fault. Either failure leaves running_
  // as it was.
  if (!HapticHardware::shared().supportsHaptics())
    return std::unexpected(hapticError(-4809, "The hardware does not support haptics"));
  if (HapticHardware::shared().faults().engineStart)
    return std::unexpected(hapticError(-4805, "The engine failed to start"));
  running_ = true;
  return {};
}

void HapticEngine::stop() { running_ = false; }

void HapticEngine::simulateReset() {
  // Cleared before the handler runs, so a handler that calls start leaves the engine running.
  running_ = false;
  if (resetHandler_) resetHandler_();
}

std::expected<std::shared_ptr<HapticPatternPlayer>, foundation::Error> HapticEngine::makePlayer(
    const HapticPattern& pattern) {
  if (HapticHardware::shared().faults().player)
    return std::unexpected(hapticError(-4820, "The player could not be created"));
  return std::shared_ptr<HapticPatternPlayer>(new HapticPatternPlayer(weak_from_this(), pattern));
}

std::expected<void, foundation::Error> HapticPatternPlayer::start(double atTime) {
  // The local shared_ptr holds the engine until this call returns. A released engine gives the
  // same error as a stopped one.
  auto engine = engine_.lock();
  if (!engine || !engine->running_) return std::unexpected(hapticError(-4805, "The engine is not running"));
  if (HapticHardware::shared().faults().player)
    return std::unexpected(hapticError(-4821, "The player failed to start"));
  double now = playbackTime();
  // A negative delay counts as none. With now 10, a delay of 0.5 and a length of 2, begin is 10.5
  // and playingUntil_ becomes 12.5, unless an earlier pattern ends later still.
  double begin = now + std::max(0.0, atTime);
  engine->playingUntil_ = std::max(engine->playingUntil_, begin + pattern_.length());
  for (const auto& e : pattern_.events()) {
    // Other events leave no entry, though their time still counts in length(). Entries are written
    // at once, stamped with the time at which they are due.
    if (e.type != HapticEventType::hapticContinuous) continue;
    Played played{.kind = PlayedKind::continuous, .duration = e.duration, .time = begin + e.relativeTime};
    // A repeated parameter keeps its last value; one that is not given stays absent in the entry.
    for (const auto& p : e.parameters) {
      if (p.parameterID == HapticEventParameterID::hapticIntensity) played.intensity = p.value;
      if (p.parameterID == HapticEventParameterID::hapticSharpness) played.sharpness = p.value;
    }
    PlaybackLog::shared().record(played);
  }
  return {};
}

}  // namespace haptics
