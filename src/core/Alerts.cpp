#include "core/Alerts.h"

#include "core/Siren.h"

namespace vantry {

void PlayAlertSound(ISound& sound, bool standardSound, const std::string& soundFile) {
    if (standardSound) {
        sound.PlayWave(SirenWave());
        return;
    }
    // A sound file that went away must not turn the alert silent.
    if (!sound.PlayFile(soundFile))
        sound.PlayDefault();
}

}  // namespace vantry
