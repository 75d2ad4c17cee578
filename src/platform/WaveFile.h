#pragma once
// RIFF/WAVE images, uncompressed PCM only: 8-bit unsigned or 16-bit signed little-endian, mono or
// stereo. Anything else is refused with a reason, so a bad sound file is reported, not played as noise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantry {

struct WaveFormat {
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 22050;
    std::uint16_t bitsPerSample = 8;

    std::size_t FrameBytes() const { return std::size_t{channels} * bitsPerSample / 8; }
    bool operator==(const WaveFormat&) const = default;
};

struct Wave {
    WaveFormat format;
    std::vector<std::uint8_t> samples;  // interleaved, exactly as stored in the data chunk

    std::size_t Frames() const { return samples.size() / format.FrameBytes(); }
    double Seconds() const { return static_cast<double>(Frames()) / format.sampleRate; }
};

// Nullopt for anything that is not a playable PCM wave; `error` (when given) then says why.
std::optional<Wave> ParseWave(std::span<const std::uint8_t> image, std::string* error = nullptr);

// The canonical 44-byte header followed by the samples (which must be whole frames).
std::vector<std::uint8_t> BuildWave(const WaveFormat& format, std::span<const std::uint8_t> samples);

}  // namespace vantry
