#pragma once
// The alert sound played when no sound file of the user's is chosen. Generated, so nothing has to ship.
#include <cstdint>
#include <vector>

namespace vantry {

// A whole RIFF/WAVE image: PCM mono, 8-bit unsigned, 22050 samples a second, 2.7 s of a tone that
// sweeps three times up and down between 600 and 1400 Hz. The same bytes on every call.
std::vector<std::uint8_t> SirenWave();

}  // namespace vantry
