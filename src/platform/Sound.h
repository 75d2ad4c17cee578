#pragma once
// Asynchronous sound: a call returns at once and a newer sound replaces one still playing.
#include <cstdint>
#include <string>
#include <vector>

namespace vantry {

class ISound {
  public:
    virtual ~ISound() = default;
    // A whole RIFF/WAVE file image. False when it cannot be played at all.
    virtual bool PlayWave(std::vector<std::uint8_t> wave) = 0;
    // A wave file by path. False when the file is missing or not a playable wave.
    virtual bool PlayFile(const std::string& path) = 0;
    // The system's default notification sound.
    virtual void PlayDefault() = 0;
};

}  // namespace vantry
