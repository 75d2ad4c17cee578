#pragma once
// The sound that goes with an alert about a new connection.
#include <string>

#include "platform/Sound.h"

namespace vantry {

// standardSound: the built-in siren. Otherwise the user's wave file `soundFile`, and the system's
// default sound in its place when that file is missing or cannot be played. Returns at once.
void PlayAlertSound(ISound& sound, bool standardSound, const std::string& soundFile);

}  // namespace vantry
