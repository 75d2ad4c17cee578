/*
 * Reads a WAVE image into a format and its sample bytes, and writes one back. ParseWave checks the
 * RIFF header and walks the chunks: fmt goes through CheckFormat, unknown chunks are stepped over,
 * and the first data chunk ends the walk, so fmt has to come before it. A refused image yields
 * nullopt with a fixed reason. BuildWave lays out the same structure with a plain PCM fmt chunk.
 */
#include "platform/WaveFile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vantry {
namespace {

// Tags at the start of a fmt chunk; the extensible one leaves the codec to the subformat GUID
// further in.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The tail of every WAVE_FORMAT_EXTENSIBLE subformat GUID; the first two bytes name the codec.
constexpr std::array<std::uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint32_t kMinRate = 4000;
constexpr std::uint32_t kMaxRate = 192000;

// Little-endian whatever the machine's own order: the bytes 44 AC read as 0xAC44, or 44100. There
// is no bounds check, so the caller must know that at + 1 lies inside b.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool IdIs(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}

// Writes the low 16 bits, low byte first, and drops the rest.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutId(std::vector<std::uint8_t>& out, const char* id) {
    // Byte by byte: GCC 12 misreads a ranged insert here as an overflow.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(id[i]));
}

std::optional<Wave> Fail(std::string* error, const char* why) {
    if (error)
        *error = why;
    return std::nullopt;
}

// Checks a fmt chunk body; nullptr when it describes something we play.
const char* CheckFormat(std::span<const std::uint8_t> body, WaveFormat& format) {
    if (body.size() < 16)
        return "fmt chunk too short";
    const std::uint16_t tag = U16(body, 0);
    // The GUID fills bytes 24 to 39 of the body, two for the codec and then the 14 of kGuidTail,
    // hence the 40 bytes asked for.
    if (tag == kFormatExtensible) {
        if (body.size() < 40)
            return "extensible fmt chunk too short";
        if (U16(body, 24) != kFormatPcm || !std::equal(kGuidTail.begin(), kGuidTail.end(), body.begin() + 26))
            return "compressed or non-PCM sample format";
    } else if (tag != kFormatPcm) {
        return "compressed or non-PCM sample format";
    }
    // format is filled in before it is checked, so its contents count only when nullptr comes
    // back.
    format.channels = U16(body, 2);
    format.sampleRate = U32(body, 4);
    format.bitsPerSample = U16(body, 14);
    if (format.channels == 0)
        return "no channels";
    if (format.channels > 2)
        return "more than two channels";
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16)
        return "only 8- and 16-bit samples are played";
    if (format.sampleRate < kMinRate || format.sampleRate > kMaxRate)
        return "sample rate out of range";
    // The checks above leave a frame of 1, 2 or 4 bytes, so ParseWave can divide by it and the
    // product below stays far from overflow. Stereo 16-bit at 44100 needs a block of 4 and a byte
    // rate of 176400.
    if (U16(body, 12) != format.FrameBytes())
        return "block size does not match the format";
    if (U32(body, 8) != format.sampleRate * format.FrameBytes())
        return "byte rate does not match the format";
    return nullptr;
}

}  // namespace

std::optional<Wave> ParseWave(std::span<const std::uint8_t> image, std::string* error) {
    if (image.size() < 12)
        return Fail(error, "too short for a RIFF header");
    if (!IdIs(image, 0, "RIFF") || !IdIs(image, 8, "WAVE"))
        return Fail(error, "not a RIFF/WAVE file");
    // The size field leaves out the first 8 bytes of the file. The sum is 64-bit because a size
    // near 2^32 would otherwise wrap to a small end and pass the next test.
    const std::uint64_t riffEnd = std::uint64_t{U32(image, 4)} + 8;
    if (riffEnd > image.size())
        return Fail(error, "file shorter than its RIFF header says");

    // Bytes after the RIFF form (some editors append tags there) are not ours to judge.
    const auto end = static_cast<std::size_t>(riffEnd);
    std::optional<WaveFormat> format;
    std::size_t pos = 12;
    while (pos + 8 <= end) {
        const std::size_t size = U32(image, pos + 4);
        const bool isData = IdIs(image, pos, "data");
        // The loop condition guarantees pos + 8 <= end, so this subtraction cannot wrap, whatever
        // size claims.
        if (size > end - pos - 8)
            return Fail(error, isData ? "data chunk runs past the end of the file" : "truncated chunk");
        const auto body = image.subspan(pos + 8, size);
        if (IdIs(image, pos, "fmt ")) {
            if (format)
                return Fail(error, "more than one fmt chunk");
            WaveFormat parsed;
            if (const char* why = CheckFormat(body, parsed))
                return Fail(error, why);
            format = parsed;
        } else if (isData) {
            // The frame size from fmt is needed to judge the length of the data.
            if (!format)
                return Fail(error, "data chunk before the fmt chunk");
            if (size == 0)
                return Fail(error, "no samples");
            // With 4-byte frames, 10 bytes would end in half a frame and are refused.
            if (size % format->FrameBytes() != 0)
                return Fail(error, "data ends in a partial frame");
            return Wave{*format, {body.begin(), body.end()}};
        }
        pos += 8 + size + (size & 1);  // chunks are word-aligned; a missing last pad byte is harmless
    }
    // Here 1 to 7 bytes are left, too few for a chunk header. An odd last chunk without its pad
    // byte puts pos one past end and so does not land here.
    if (pos < end)
        return Fail(error, "truncated chunk");
    return Fail(error, format ? "no data chunk" : "no fmt chunk");
}

std::vector<std::uint8_t> BuildWave(const WaveFormat& format, std::span<const std::uint8_t> samples) {
    const auto dataSize = static_cast<std::uint32_t>(samples.size());
    const auto frameBytes = static_cast<std::uint32_t>(format.FrameBytes());
    std::vector<std::uint8_t> out;
    out.reserve(44 + samples.size() + 1);
    PutId(out, "RIFF");
    // Counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 8 for the data header,
    // then the samples and their pad. Three sample bytes give 36 + 3 + 1 = 40 in an image of 48
    // bytes.
    Put32(out, 36 + dataSize + (dataSize & 1));
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put32(out, 16);
    Put16(out, kFormatPcm);
    Put16(out, format.channels);
    Put32(out, format.sampleRate);
    Put32(out, format.sampleRate * frameBytes);
    Put16(out, frameBytes);
    Put16(out, format.bitsPerSample);
    PutId(out, "data");
    // The pad byte is left out here though the RIFF size includes it; a reader adds it back when
    // the size is odd.
    Put32(out, dataSize);
    out.insert(out.end(), samples.begin(), samples.end());
    if (dataSize & 1)
        out.push_back(0);
    return out;
}

}  // namespace vantry
