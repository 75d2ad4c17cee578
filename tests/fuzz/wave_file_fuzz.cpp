// libFuzzer target: whatever file is chosen as the alert sound, the wave reader accepts only a
// PCM image no larger than the file, or refuses it with a reason.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "platform/WaveFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto wave = vantry::ParseWave(std::span<const std::uint8_t>(data, size), &error);
    if (!wave) {
        vantry::fuzz::Check(!error.empty());
        return 0;
    }
    vantry::fuzz::Check(wave->format.FrameBytes() != 0);
    vantry::fuzz::Check(wave->samples.size() <= size);
    return 0;
}
