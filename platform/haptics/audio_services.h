// AudioToolbox's alert-sound call on the simulated device: records the sound
// it played.
#pragma once

namespace haptics {

using SystemSoundID = unsigned;
// The system vibrate sound.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;

void audioServicesPlayAlertSound(SystemSoundID sound);

}  // namespace haptics
