/*
 * Plays nothing audible: the sound id becomes one log entry stamped with the main-queue clock.
 */
#include "platform/haptics/audio_services.h"

#include "platform/haptics/playback_log.h"

namespace haptics {

void audioServicesPlayAlertSound(SystemSoundID sound) {
  PlaybackLog::shared().record({.kind = PlayedKind::alertSound, .soundId = sound, .time = playbackTime()});
}

}  // namespace haptics
