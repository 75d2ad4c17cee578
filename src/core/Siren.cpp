#include "core/Siren.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/WaveFile.h"

namespace vantry {
namespace {

constexpr std::uint32_t kRate = 22050;
constexpr double kSeconds = 2.7;
constexpr int kSweeps = 3;
constexpr double kLowHz = 600;
constexpr double kHighHz = 1400;
constexpr double kFadeSeconds = 0.03;  // long enough that the start and the end do not click
constexpr double kAmplitude = 100;     // of 127: loud, with headroom so nothing clips

std::vector<std::uint8_t> Generate() {
    const auto count = static_cast<std::size_t>(std::lround(kSeconds * kRate));
    const double fade = kFadeSeconds * kRate;
    const double twoPi = 2 * std::numbers::pi;
    std::vector<std::uint8_t> samples(count);
    // A phase accumulator keeps the waveform continuous while the frequency moves.
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);  // 0..1 over the sound
        // Starts low, peaks mid-sweep, back low at the end of each sweep.
        const double hz = kLowHz + (kHighHz - kLowHz) * (1 - std::cos(twoPi * kSweeps * t)) / 2;
        const double edge = std::min(static_cast<double>(i), static_cast<double>(count - 1 - i));
        const double envelope = edge >= fade ? 1.0 : (1 - std::cos(std::numbers::pi * edge / fade)) / 2;
        const double value = 128 + kAmplitude * envelope * std::sin(phase);
        samples[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 1L, 255L));
        phase = std::fmod(phase + twoPi * hz / kRate, twoPi);
    }
    return samples;
}

}  // namespace

std::vector<std::uint8_t> SirenWave() {
    static const std::vector<std::uint8_t> wave =
        BuildWave(WaveFormat{.channels = 1, .sampleRate = kRate, .bitsPerSample = 8}, Generate());
    return wave;
}

}  // namespace vantry
