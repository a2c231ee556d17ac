#include "plugins/haptics/haptics.h"

#include "platform/dispatch/main_queue.h"
#include "platform/haptics/audio_services.h"
#include "platform/haptics/haptic_engine.h"

void Haptics::impact(haptics::ImpactFeedbackStyle style) {
  onMain_.check("Haptics::impact");
  haptics::ImpactFeedbackGenerator generator(style);
  generator.impactOccurred();
}

void Haptics::notification(haptics::NotificationFeedbackType type) {
  onMain_.check("Haptics::notification");
  haptics::NotificationFeedbackGenerator generator;
  generator.notificationOccurred(type);
}

void Haptics::selectionStart() {
  onMain_.check("Haptics::selectionStart");
  selectionFeedbackGenerator = std::make_shared<haptics::SelectionFeedbackGenerator>();
  selectionFeedbackGenerator->prepare();
}

void Haptics::selectionChanged() {
  onMain_.check("Haptics::selectionChanged");
  if (!selectionFeedbackGenerator) return;
  selectionFeedbackGenerator->selectionChanged();
  selectionFeedbackGenerator->prepare();
}

void Haptics::selectionEnd() {
  onMain_.check("Haptics::selectionEnd");
  selectionFeedbackGenerator.reset();
}

void Haptics::vibrate() {
  onMain_.check("Haptics::vibrate");
  haptics::audioServicesPlayAlertSound(haptics::kSystemSoundID_Vibrate);
}

void Haptics::vibrate(double duration) {
  onMain_.check("Haptics::vibrate");
  using namespace haptics;
  if (!HapticEngine::capabilitiesForHardware().supportsHaptics) {
    vibrate();
    return;
  }
  auto engine = HapticEngine::create();
  auto played = [&]() -> std::expected<void, foundation::Error> {
    if (auto started = engine->start(); !started) return started;
    // Held weakly: the engine owns its handler.
    std::weak_ptr<HapticEngine> weakEngine = engine;
    engine->setResetHandler([weakEngine] {
      auto e = weakEngine.lock();
      if (e && !e->start()) audioServicesPlayAlertSound(kSystemSoundID_Vibrate);
    });
    std::vector<HapticEventParameter> parameters = {{HapticEventParameterID::hapticIntensity, 1.0f},
                                                    {HapticEventParameterID::hapticSharpness, 1.0f}};
    HapticEvent event{HapticEventType::hapticContinuous, parameters, 0, duration};
    auto pattern = HapticPattern::make({event}, {});
    if (!pattern) return std::unexpected(pattern.error());
    auto player = engine->makePlayer(*pattern);
    if (!player) return std::unexpected(player.error());
    return (*player)->start(0);
  }();
  if (!played) {
    vibrate();
    return;
  }
  // The engine must outlive its pattern; it is let go once the haptic ends.
  dispatch::mainQueue().asyncAfter(duration, [engine] { engine->stop(); });
}
