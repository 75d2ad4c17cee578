// The alert sound end to end: the generated siren, the wave parser, the choice PlayAlertSound makes,
// and AlsaSound playing into ALSA's file plugin (no sound card needed) or into a FIFO that the test
// reads at its own pace, so that "a newer sound replaces one still playing" can be observed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Alerts.h"
#include "core/Siren.h"
#include "platform/AlsaSound.h"
#include "platform/WaveFile.h"
#include "support/FakeSound.h"

namespace vantry {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::FakeSound;
using Method = FakeSound::Method;

// Follows sound from bytes to device and compares exact bytes wherever it can. Wave images come
// from SirenWave, BuildWave or the Riff and Fmt helpers, which can also write wrong headers, and
// go through ParseWave. PlayAlertSound is run against a fake that records its calls. AlsaSound
// plays on a worker of its own, so a test starts a sound, calls WaitIdle and destroys the player
// before it reads the capture. For sounds that replace each other, FifoReader stops reading at a
// set byte, which holds the player in the middle of a sound until Resume.
constexpr auto kGenerous = 20s;  // only a guard against a hang, never a measure of speed

// Little-endian: the bytes 22 56 00 00 in hex give 22050. The top byte is cast before its shift
// because 0x80 or more would not fit a signed int. There is no bounds check, so the caller must
// know that four bytes exist.
std::uint32_t Read32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Read16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Repeatable bytes that show up shifts and mix-ups: Pattern(3, 1) is 1, 8, 15. As 7 and 251 share
// no factor, 251 bytes in a row are all different, and seeds that differ modulo 251 differ at
// every position.
Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
    return out;
}

// A file that cannot be opened gives an empty result, which ParseWave then refuses as too short.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is closed on return, so the file is complete when the next call reads it.
void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// The siren

// Estimated frequency of each 50 ms window, from zero crossings around the 8-bit midpoint.
std::vector<double> WindowFrequencies(const Wave& wave) {
    // At 22050 Hz this is 1102 samples, rounded down. A last window that is not full is left out,
    // as its count would read too low.
    const std::size_t window = wave.format.sampleRate / 20;
    std::vector<double> out;
    for (std::size_t start = 0; start + window <= wave.samples.size(); start += window) {
        int crossings = 0;
        for (std::size_t i = start + 1; i < start + window; ++i)
            crossings += (wave.samples[i - 1] < 128) != (wave.samples[i] < 128);
        // A tone crosses the midpoint twice a cycle and there are 20 windows a second: 50
        // crossings give 50 * 20 / 2 = 500 Hz. One crossing more or less moves the estimate by 10
        // Hz.
        out.push_back(crossings * 20.0 / 2);
    }
    return out;
}

TEST(Siren, IsAnUncompressed8BitMonoWaveAt22050Hz) {
    const Bytes siren = SirenWave();
    // Fatal on purpose: the reads below use fixed offsets up to byte 43.
    ASSERT_GE(siren.size(), 44u);
    EXPECT_EQ(std::string(siren.begin(), siren.begin() + 4), "RIFF");
    EXPECT_EQ(Read32(siren, 4), siren.size() - 8);
    EXPECT_EQ(std::string(siren.begin() + 8, siren.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Read32(siren, 16), 16u);     // plain PCM fmt chunk
    EXPECT_EQ(Read16(siren, 20), 1u);      // PCM
    EXPECT_EQ(Read16(siren, 22), 1u);      // mono
    EXPECT_EQ(Read32(siren, 24), 22050u);  // samples a second
    EXPECT_EQ(Read32(siren, 28), 22050u);  // bytes a second
    EXPECT_EQ(Read16(siren, 32), 1u);      // block size
    EXPECT_EQ(Read16(siren, 34), 8u);      // bits
    EXPECT_EQ(std::string(siren.begin() + 36, siren.begin() + 40), "data");
    const std::uint32_t dataSize = Read32(siren, 40);
    // An odd data size is followed by one pad byte that the size field does not count: 5 samples
    // would make 44 + 5 + 1 = 50 bytes.
    EXPECT_EQ(siren.size(), 44 + dataSize + (dataSize & 1));

    const auto wave = ParseWave(siren);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->format, (WaveFormat{1, 22050, 8}));
    EXPECT_GE(wave->Seconds(), 2.6);
    EXPECT_LE(wave->Seconds(), 2.8);
    EXPECT_EQ(SirenWave(), siren) << "the siren must be the same every time";
}

TEST(Siren, IsLoudWithSoftEdges) {
    const auto wave = ParseWave(SirenWave());
    ASSERT_TRUE(wave);
    const Bytes& s = wave->samples;
    // Root mean square around 128, which is silence in unsigned 8-bit samples. A steady sine needs
    // a swing of about 57 to reach 40.
    double sum = 0;
    for (std::uint8_t v : s)
        sum += (v - 128.0) * (v - 128.0);
    EXPECT_GT(std::sqrt(sum / static_cast<double>(s.size())), 40) << "too quiet for an alert";
    // Starting or stopping at full swing clicks.
    EXPECT_NEAR(s.front(), 128, 2);
    EXPECT_NEAR(s.back(), 128, 2);
    int largestStep = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        largestStep = std::max(largestStep, std::abs(s[i] - s[i - 1]));
    EXPECT_LT(largestStep, 100) << "a jump in the waveform";
}

TEST(Siren, SweepsUpAndDownThreeTimes) {
    const auto wave = ParseWave(SirenWave());
    ASSERT_TRUE(wave);
    // The limits below are wide because a window averages over a moving pitch and resolves only 10
    // Hz.
    const std::vector<double> hz = WindowFrequencies(*wave);
    ASSERT_FALSE(hz.empty());
    const auto [low, high] = std::minmax_element(hz.begin(), hz.end());
    EXPECT_THAT(*low, testing::AllOf(testing::Ge(500), testing::Le(750)));
    EXPECT_THAT(*high, testing::AllOf(testing::Ge(1250), testing::Le(1500)));
    int rises = 0, falls = 0;
    for (std::size_t i = 1; i < hz.size(); ++i) {
        // Counts passes through 1000 Hz between neighbouring windows: 980 then 1010 is a rise, and
        // exactly 1000 counts as high. Slow parts of a sweep on one side of the line add nothing.
        rises += hz[i - 1] < 1000 && hz[i] >= 1000;
        falls += hz[i - 1] >= 1000 && hz[i] < 1000;
    }
    EXPECT_EQ(rises, 3);
    EXPECT_EQ(falls, 3);
}

// ---------------------------------------------------------------------------------------------
// The wave parser

struct Chunk {
    // Must be four characters, since Riff copies it as it is; "fmt " needs its trailing space.
    std::string id;
    Bytes body;
    bool pad = true;  // the word-alignment byte after an odd body
};

// Appends the low bytes of v, lowest first: Put(out, 22050, 4) adds 22 56 00 00 in hex. With 2
// bytes the upper half is dropped.
void Put(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Defaults describe valid 8-bit mono PCM at 22050 Hz, so a case names only the fields it changes.
struct Fmt {
    std::uint16_t tag = 1, channels = 1;
    std::uint32_t rate = 22050;
    std::uint16_t bits = 8;
    int blockAlign = -1, byteRate = -1;  // -1: the consistent value
    Bytes extra = {};

    Chunk Make() const {
        // Whole bytes per frame: 2 channels of 16 bits give 4. Odd widths round down, so 12 bits
        // mono would give 1, which is why the twelve-bit case sets its own block size.
        const std::uint32_t block =
            blockAlign >= 0 ? static_cast<std::uint32_t>(blockAlign) : channels * bits / 8u;
        Bytes b;
        Put(b, tag, 2);
        Put(b, channels, 2);
        Put(b, rate, 4);
        Put(b, byteRate >= 0 ? static_cast<std::uint32_t>(byteRate) : rate * block, 4);
        Put(b, block, 2);
        Put(b, bits, 2);
        // Comes after the 16 fixed bytes and so lengthens the chunk, whose size field Riff takes
        // from the body.
        b.insert(b.end(), extra.begin(), extra.end());
        return {"fmt ", b};
    }
};

// WAVE_FORMAT_EXTENSIBLE tail: cbSize 22, valid bits, channel mask, subformat GUID of `codec`.
Bytes Extensible(std::uint16_t bits, std::uint16_t codec) {
    Bytes b;
    // Counts what follows it: 2 + 4 + 2 + 14 = 22 bytes, so the whole tail is 24 bytes long.
    Put(b, 22, 2);
    Put(b, bits, 2);
    Put(b, 3, 4);
    Put(b, codec, 2);
    for (std::uint8_t v :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        b.push_back(v);
    return b;
}

// riffSizeDelta adjusts the RIFF size field away from the truth.
Bytes Riff(const std::vector<Chunk>& chunks, int riffSizeDelta = 0, const char* form = "WAVE") {
    // The four zeros hold the place of the size field, which is filled in once the total length is
    // known.
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    out.insert(out.end(), form, form + 4);
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        // The chunk's own size leaves out the pad byte, while the RIFF size at the end includes it
        // because it is taken from the real length.
        Put(out, static_cast<std::uint32_t>(c.body.size()), 4);
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.pad && c.body.size() % 2)
            out.push_back(0);
    }
    // Reckoned in signed numbers so that the delta may be negative. One 16-byte fmt chunk and 400
    // data bytes make 12 + 24 + 408 = 444 bytes, hence a size of 436.
    const auto size = static_cast<std::uint32_t>(static_cast<int>(out.size()) - 8 + riffSizeDelta);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

Chunk Data(Bytes samples) {
    return {"data", std::move(samples)};
}

// Turns a case's name into the test's name. GoogleTest wants these unique within a suite and made
// of letters and digits, so case names carry no spaces or dashes.
struct ByName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& p) const {
        return p.param.name;
    }
};

struct GoodCase {
    const char* name;
    Bytes image;
    WaveFormat format;
    Bytes samples;
};

std::vector<GoodCase> GoodCases() {
    const Bytes odd = Pattern(5, 1), even = Pattern(400, 2);
    // These bytes are added after Riff has set the size, so they lie outside the form and must be
    // ignored. The LIST chunk below is inside the form and has to be stepped over as a chunk.
    Bytes trailing = Riff({Fmt{}.Make(), Data(even)});
    trailing.insert(trailing.end(), {'i', 'd', '3', ' ', 9, 9});
    Bytes tailChunks = Riff({Fmt{}.Make(), Data(even), {"LIST", Pattern(7, 3)}});
    return {
        {"BuiltByUs", BuildWave({1, 22050, 8}, even), {1, 22050, 8}, even},
        {"Stereo16Bit44100",
         Riff({Fmt{.channels = 2, .rate = 44100, .bits = 16}.Make(), Data(even)}),
         {2, 44100, 16},
         even},
        {"Mono16Bit48000", Riff({Fmt{.rate = 48000, .bits = 16}.Make(), Data(even)}), {1, 48000, 16}, even},
        {"Stereo8Bit8000", Riff({Fmt{.channels = 2, .rate = 8000}.Make(), Data(even)}), {2, 8000, 8}, even},
        {"UnknownChunksSkippedOddOnesPadded",
         Riff({{"LIST", Pattern(9, 4)}, Fmt{}.Make(), {"fact", Pattern(3, 5)}, {"junk", {}}, Data(odd)}),
         {1, 22050, 8},
         odd},
        {"OddDataWithoutItsLastPadByte", Riff({Fmt{}.Make(), {"data", odd, false}}), {1, 22050, 8}, odd},
        {"FmtWithExtraBytes", Riff({Fmt{.extra = {0, 0}}.Make(), Data(even)}), {1, 22050, 8}, even},
        {"ExtensiblePcm",
         Riff(
             {Fmt{.tag = 0xFFFE, .channels = 2, .rate = 44100, .bits = 16, .extra = Extensible(16, 1)}.Make(),
              Data(even)}),
         {2, 44100, 16},
         even},
        {"BytesAfterTheRiffForm", trailing, {1, 22050, 8}, even},
        {"ChunksAfterData", tailChunks, {1, 22050, 8}, even},
    };
}

// GoogleTest finds this by argument type and uses it to print the parameter; without it a failure
// would dump the image bytes.
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseGood : public testing::TestWithParam<GoodCase> {};

TEST_P(ParseGood, GivesFormatAndSamples) {
    std::string why;
    const auto wave = ParseWave(GetParam().image, &why);
    ASSERT_TRUE(wave) << why;
    EXPECT_EQ(wave->format, GetParam().format);
    EXPECT_EQ(wave->samples, GetParam().samples);
}

INSTANTIATE_TEST_SUITE_P(Wave, ParseGood, testing::ValuesIn(GoodCases()), ByName{});

struct BadCase {
    const char* name;
    Bytes image;
    const char* why;  // a word of the reason given
};

std::vector<BadCase> BadCases() {
    const Bytes samples = Pattern(400, 6);
    // Layout that the edits below rely on: RIFF size at bytes 4 to 7, fmt chunk from 12, data size
    // at 40 to 43, samples from 44.
    const Bytes good = Riff({Fmt{}.Make(), Data(samples)});
    Bytes dataPastEnd =
        good;  // data size field says more than the file holds, RIFF size agrees with the file
    // The size goes from 400 to 0xFFFF, 65535, while only 400 bytes follow.
    dataPastEnd[40] = 0xFF;
    dataPastEnd[41] = 0xFF;
    // Both sizes become 0xFFFFFFFF. The expected reason is the one for the RIFF size, so that
    // check has to come before the chunks are walked.
    Bytes streaming = good;  // what a writer that never came back to fix the sizes leaves
    for (int i : {4, 5, 6, 7, 40, 41, 42, 43})
        streaming[i] = 0xFF;
    Bytes strayBytes = Riff({Fmt{}.Make(), {"LIST", Pattern(2, 7)}});
    strayBytes.insert(strayBytes.end(), {'d', 'a', 't'});
    // Takes the three extra bytes into the form, 38 + 3 = 41, so they are a chunk header cut short
    // and not bytes after the end. The sum fits one byte, so nothing carries.
    strayBytes[4] = static_cast<std::uint8_t>(strayBytes[4] + 3);
    // Data lengths are chosen so that the wrong rule does not fire: 300 bytes are 100 whole frames
    // for three 8-bit channels as well as for one 24-bit channel. The partial-frame case has 6
    // bytes for 4-byte frames, one and a half.
    return {
        {"Empty", {}, "short"},
        {"ShorterThanTheHeader", Bytes(good.begin(), good.begin() + 11), "short"},
        {"NotRiff", Riff({Fmt{}.Make(), Data(samples)}, 0, "AVI "), "RIFF"},
        {"BigEndianRifx",
         [&] {
             Bytes b = good;
             b[3] = 'X';
             return b;
         }(),
         "RIFF"},
        {"TruncatedFile", Bytes(good.begin(), good.end() - 1), "shorter"},
        {"RiffSizeLargerThanFile", Riff({Fmt{}.Make(), Data(samples)}, 2), "shorter"},
        {"DataBeyondTheFile", dataPastEnd, "past the end"},
        {"DataSizeUnset", streaming, "shorter"},
        {"UnknownChunkBeyondTheFile",
         [&] {
             Bytes b = Riff({{"LIST", Pattern(4, 8)}});
             // Byte 16 is the low byte of the LIST size, so the chunk claims 200 bytes where 4
             // exist.
             b[16] = 200;
             return b;
         }(),
         "truncated"},
        {"StrayBytesAtTheEnd", strayBytes, "truncated"},
        {"Adpcm",
         Riff({Fmt{.tag = 2, .bits = 4, .blockAlign = 256, .byteRate = 11100}.Make(), Data(samples)}),
         "compressed"},
        {"Float", Riff({Fmt{.tag = 3, .bits = 32}.Make(), Data(samples)}), "compressed"},
        {"ExtensibleFloat",
         Riff({Fmt{.tag = 0xFFFE, .bits = 32, .extra = Extensible(32, 3)}.Make(), Data(samples)}),
         "compressed"},
        {"ExtensibleTooShort", Riff({Fmt{.tag = 0xFFFE, .extra = {0, 0}}.Make(), Data(samples)}), "short"},
        {"ZeroChannels", Riff({Fmt{.channels = 0}.Make(), Data(samples)}), "channels"},
        {"ThreeChannels", Riff({Fmt{.channels = 3}.Make(), Data(Pattern(300, 1))}), "channels"},
        {"TwentyFourBit", Riff({Fmt{.bits = 24}.Make(), Data(Pattern(300, 1))}), "bit"},
        {"TwelveBit", Riff({Fmt{.bits = 12, .blockAlign = 2}.Make(), Data(samples)}), "bit"},
        {"ZeroRate", Riff({Fmt{.rate = 0}.Make(), Data(samples)}), "rate"},
        {"AbsurdRate", Riff({Fmt{.rate = 10'000'000}.Make(), Data(samples)}), "rate"},
        {"WrongBlockSize", Riff({Fmt{.bits = 16, .blockAlign = 1}.Make(), Data(samples)}), "block"},
        {"WrongByteRate", Riff({Fmt{.byteRate = 44100}.Make(), Data(samples)}), "byte rate"},
        {"FmtTooShort",
         [&] {
             Chunk f = Fmt{}.Make();
             // Cut before Riff runs, so the chunk size agrees with its 14 bytes and only the
             // missing two of the required 16 are wrong.
             f.body.resize(14);
             return Riff({f, Data(samples)});
         }(),
         "short"},
        {"NoFmt", Riff({Data(samples)}), "fmt"},
        {"NoData", Riff({Fmt{}.Make(), {"LIST", Pattern(4, 9)}}), "data"},
        {"NoChunksAtAll", Riff({}), "fmt"},
        {"DataBeforeFmt", Riff({Data(samples), Fmt{}.Make()}), "before"},
        {"TwoFmtChunks", Riff({Fmt{}.Make(), Fmt{.bits = 16}.Make(), Data(samples)}), "more than one"},
        {"EmptyData", Riff({Fmt{}.Make(), Data({})}), "no samples"},
        {"PartialFrame", Riff({Fmt{.channels = 2, .bits = 16}.Make(), Data(Pattern(6, 1))}), "partial"},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseBad : public testing::TestWithParam<BadCase> {};

TEST_P(ParseBad, IsRefusedWithAReason) {
    std::string why;
    const auto wave = ParseWave(GetParam().image, &why);
    // The streamed text is evaluated only when the expectation fails, which is when wave holds a
    // value, so the access is valid.
    EXPECT_FALSE(wave) << "parsed as " << wave->Frames() << " frames";
    // Only a part of the reason is compared, so the messages can be reworded around it.
    EXPECT_THAT(why, testing::HasSubstr(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(Wave, ParseBad, testing::ValuesIn(BadCases()), ByName{});

// A file cut short anywhere (with a RIFF size that matches the cut, as a careless writer leaves it)
// must never parse into samples that were not in it, nor read past the end.
TEST(Wave, EveryCutOfAFileIsRefusedOrExact) {
    const Bytes odd = Pattern(31, 3);
    // 12 bytes of header, 14 for the padded LIST, 24 for fmt and 40 for the padded data: 90 in
    // all, so cuts run from 0 to 89.
    const Bytes full = Riff({{"LIST", Pattern(5, 1)}, Fmt{.rate = 8000}.Make(), Data(odd)});
    for (std::size_t n = 0; n < full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
        // Shorter cuts do not hold the whole size field, so there is nothing to correct.
        if (n >= 8) {
            const auto size = static_cast<std::uint32_t>(n - 8);
            for (int i = 0; i < 4; ++i)
                cut[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        }
        const auto wave = ParseWave(cut);
        // At 89 bytes all 31 samples are still there, so this one cut must parse, and exactly.
        if (n == full.size() - 1) {  // only the pad byte is missing
            ASSERT_TRUE(wave);
            EXPECT_EQ(wave->samples, odd);
        } else {
            // This includes cuts that fall between chunks: at 26 bytes the file ends cleanly after
            // LIST, and at 50 after fmt, but without any data chunk.
            EXPECT_FALSE(wave) << "a cut at " << n << " of " << full.size() << " bytes parsed";
        }
    }
}

TEST(Wave, BuildThenParseGivesTheSamePcm) {
    for (const WaveFormat format :
         {WaveFormat{1, 8000, 8}, WaveFormat{2, 44100, 16}, WaveFormat{1, 48000, 16}}) {
        // 333 frames are whole in every format, and in 8-bit mono they make an odd length, so the
        // pad byte is tested too.
        const Bytes samples = Pattern(format.FrameBytes() * 333, 5);
        const auto wave = ParseWave(BuildWave(format, samples));
        ASSERT_TRUE(wave);
        EXPECT_EQ(wave->format, format);
        EXPECT_EQ(wave->samples, samples);
    }
}

// ---------------------------------------------------------------------------------------------
// PlayAlertSound

class TempDir : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this string, so it is copied to dir only afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantry-sound-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code remove_all reports a failure instead of throwing out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
};

using AlertSound = TempDir;

// The file setting must be ignored in all its states: empty, present and missing. The list
// comparison also rules out a second call.
TEST_F(AlertSound, StandardPlaysTheSirenWhateverFileIsSet) {
    const auto file = dir / "mine.wav";
    WriteAll(file, BuildWave({1, 8000, 8}, Pattern(100, 1)));
    for (const std::string& soundFile : {std::string(), file.string(), (dir / "gone.wav").string()}) {
        FakeSound sound;
        PlayAlertSound(sound, true, soundFile);
        ASSERT_EQ(sound.Methods(), std::vector{Method::Wave}) << soundFile;
        EXPECT_EQ(sound.calls[0].wave, SirenWave());
    }
}

TEST_F(AlertSound, CustomPlaysTheChosenFile) {
    const auto file = dir / "mine.wav";
    WriteAll(file, BuildWave({1, 8000, 8}, Pattern(100, 1)));
    FakeSound sound;
    PlayAlertSound(sound, false, file.string());
    ASSERT_EQ(sound.Methods(), std::vector{Method::File});
    EXPECT_EQ(sound.calls[0].path, file.string());
}

// The file is tried first even when the path is empty or missing; the fallback follows the refusal
// and no check beforehand.
TEST_F(AlertSound, CustomFallsBackToTheDefaultSound) {
    struct Case {
        const char* name;
        std::string path;
        // Given to the fake as its preset answer. broken.wav does exist, so that case sets the
        // refusal outright.
        std::optional<bool> fileAnswer;
    };
    WriteAll(dir / "broken.wav", Bytes{'n', 'o', 'p', 'e'});
    const Case cases[] = {
        {"missing", (dir / "gone.wav").string(), std::nullopt},
        {"unset", "", std::nullopt},
        {"unplayable", (dir / "broken.wav").string(), false},
    };
    for (const Case& c : cases) {
        FakeSound sound;
        sound.fileAnswer = c.fileAnswer;
        PlayAlertSound(sound, false, c.path);
        ASSERT_EQ(sound.Methods(), (std::vector{Method::File, Method::Default})) << c.name;
        EXPECT_EQ(sound.calls[0].path, c.path) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// AlsaSound

std::string CaptureDevice(const std::filesystem::path& file, const char* format) {
    // Names a device of ALSA's file plugin by its arguments. Commas separate these, so the path
    // must not hold one. "wav" writes a header, "raw" just the samples.
    return "file:FILE=" + file.string() + ",FORMAT=" + format;
}

class Alsa : public TempDir {
  protected:
    // Plays through a fresh player and returns the capture once it has been closed.
    std::optional<Wave> Capture(const std::function<void(AlsaSound&)>& play) {
        const auto out = dir / "out.wav";
        {
            // The block ends the player before the file is read; until the device is closed the
            // capture may be incomplete.
            AlsaSound sound(CaptureDevice(out, "wav"), [this](const std::string& why) { Error(why); });
            play(sound);
            EXPECT_TRUE(sound.WaitIdle(kGenerous));
        }
        std::string why;
        auto wave = ParseWave(ReadAll(out), &why);
        // Not fatal, as this method returns a value: callers get an empty optional and have to
        // assert on it.
        EXPECT_TRUE(wave) << "captured file: " << why;
        return wave;
    }

    // Handed to the player as its error callback and run on its worker, hence the lock.
    void Error(const std::string& why) {
        std::lock_guard lock(mutex);
        errors.push_back(why);
    }
    // Returns a copy made under the lock, so a caller can look at it while a player is still
    // alive.
    std::vector<std::string> Errors() {
        std::lock_guard lock(mutex);
        return errors;
    }

    std::mutex mutex;
    std::vector<std::string> errors;
};

TEST_F(Alsa, PlaysTheSirenSampleForSample) {
    const auto siren = ParseWave(SirenWave());
    ASSERT_TRUE(siren);
    const auto captured = Capture([](AlsaSound& s) { EXPECT_TRUE(s.PlayWave(SirenWave())); });
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->format, siren->format);
    EXPECT_EQ(captured->Frames(), siren->Frames());
    // Compared as a bool so that a mismatch does not print tens of thousands of bytes.
    EXPECT_TRUE(captured->samples == siren->samples);
    EXPECT_THAT(Errors(), testing::IsEmpty());
}

TEST_F(Alsa, PlaysAStereo16BitFile) {
    const WaveFormat format{2, 44100, 16};
    // Half a second: 4 bytes a frame times 22050 frames, 88200 bytes.
    const Bytes samples = Pattern(4 * 44100 / 2, 9);
    WriteAll(dir / "in.wav", BuildWave(format, samples));
    const auto captured = Capture([&](AlsaSound& s) { EXPECT_TRUE(s.PlayFile((dir / "in.wav").string())); });
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->format, format);
    EXPECT_TRUE(captured->samples == samples);
}

TEST_F(Alsa, DefaultIsAShortBeep) {
    const auto beep = ParseWave(AlsaSound::DefaultBeep());
    ASSERT_TRUE(beep);
    EXPECT_LT(beep->Seconds(), 1.0);
    const auto captured = Capture([](AlsaSound& s) { s.PlayDefault(); });
    ASSERT_TRUE(captured);
    EXPECT_TRUE(captured->samples == beep->samples);
}

TEST_F(Alsa, RefusesWhatItCannotPlayAndPlaysNothing) {
    WriteAll(dir / "text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
    WriteAll(dir / "empty.wav", {});
    std::filesystem::create_directory(dir / "folder.wav");
    // Opening the file plugin's device would create this file, so its absence afterwards shows
    // that the refusals came before the device was touched.
    const auto out = dir / "out.wav";
    {
        AlsaSound sound(CaptureDevice(out, "wav"));
        EXPECT_FALSE(sound.PlayFile((dir / "gone.wav").string()));
        EXPECT_FALSE(sound.PlayFile((dir / "text.wav").string()));
        EXPECT_FALSE(sound.PlayFile((dir / "empty.wav").string()));
        EXPECT_FALSE(sound.PlayFile((dir / "folder.wav").string()));
        EXPECT_FALSE(sound.PlayFile(""));
        EXPECT_FALSE(sound.PlayWave(Bytes{'R', 'I', 'F', 'F'}));
        EXPECT_TRUE(sound.WaitIdle(kGenerous));
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << "the device was opened for nothing";
}

TEST_F(Alsa, MissingDeviceIsReportedAndNeverBlocks) {
    {
        AlsaSound sound("vantry_no_such_device", [this](const std::string& why) { Error(why); });
        // Parsing succeeds, so the call says yes; the device's failure comes later, from the worker.
        EXPECT_TRUE(sound.PlayWave(SirenWave()));
        EXPECT_TRUE(sound.WaitIdle(kGenerous));
        // Queued only after the first failure is through, so it cannot replace that sound. Two
        // errors in the end show that the worker outlives a failed open and tries again.
        sound.PlayDefault();
        EXPECT_TRUE(sound.WaitIdle(kGenerous));
    }
    EXPECT_THAT(Errors(), testing::ElementsAre(testing::HasSubstr("vantry_no_such_device"),
                                               testing::HasSubstr("vantry_no_such_device")));
}

TEST_F(Alsa, DestroyingAnIdlePlayerReturns) {
    // Each round destroys the player right after its construction, so the worker may be told to
    // stop before it has begun to wait. Repeating it gives that timing more chances.
    for (int i = 0; i < 20; ++i)
        AlsaSound sound(CaptureDevice(dir / "out.wav", "wav"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// Reads a FIFO that ALSA's file plugin writes into. Because the plugin's own slave is not paced,
// the FIFO is what holds playback back: while the reader pauses, the player waits mid-sound.
class FifoReader {
  public:
    // Create the reader before the player, since the FIFO has to exist when the device opens it. A
    // failure leaves fd_ at -1 for Ok() to report. The thread starts last, when all members it
    // uses are ready.
    FifoReader(const std::filesystem::path& path, std::size_t pauseAfter) : pauseAfter_(pauseAfter) {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);  // non-blocking: no writer exists yet
        if (fd_ >= 0)
            thread_ = std::thread([this] { Loop(); });
    }
    // Resume has to come first: a paused loop waits without a time limit, and the join in Finish
    // would never return. The descriptor is closed only when the thread no longer reads it.
    ~FifoReader() {
        Resume();
        Finish();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    // Returns true once pauseAfter bytes have been read and the loop stands still, false if that
    // does not happen within kGenerous.
    bool WaitPaused() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGenerous, [this] { return paused_; });
    }
    void Resume() {
        std::lock_guard lock(mutex_);
        // No amount of data reaches this limit, so the loop wakes up and does not pause again.
        pauseAfter_ = SIZE_MAX;
        changed_.notify_all();
    }
    // Call once every writer has closed: reads what is left and returns all that came through.
    Bytes Finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        // A test calls this and the destructor calls it again; the second time there is nothing
        // left to join.
        if (thread_.joinable())
            thread_.join();
        // Read without the lock because the thread that fills it has ended.
        return data_;
    }

  private:
    void Loop() {
        // Twice the tests' own limit, so a hang shows up first as a failed wait in the test and
        // the thread still ends by itself.
        const auto deadline = std::chrono::steady_clock::now() + 2 * kGenerous;
        std::uint8_t buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t room = sizeof buffer;
            {
                std::unique_lock lock(mutex_);
                if (data_.size() >= pauseAfter_) {
                    paused_ = true;
                    changed_.notify_all();
                    // While this waits nobody drains the FIFO. Its buffer in the kernel fills up
                    // and the player's next write blocks, which is what keeps a sound playing.
                    changed_.wait(lock, [this] { return data_.size() < pauseAfter_; });
                }
                // Makes the pause land on the exact byte. With a limit of 100,000, 24 full reads
                // give 98,304, and the next one may take only 1,696.
                room = std::min(room, pauseAfter_ - data_.size());
            }
            // The 20 ms limit brings the loop back to its deadline even when nothing arrives.
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 20);
            // Non-blocking, so with a writer present but no data it returns -1; neither branch
            // below applies and the loop goes round again.
            const ssize_t n = ::read(fd_, buffer, room);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                data_.insert(data_.end(), buffer, buffer + n);
            } else if (n == 0) {  // no writer at the moment: between two sounds, or all done
                std::lock_guard lock(mutex_);
                // End of file alone is not the end, because the player closes the device between
                // sounds. Only together with finishing_ is everything read.
                if (finishing_)
                    return;
                std::this_thread::sleep_for(1ms);  // poll() reports a writerless FIFO at once
            }
        }
    }

    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Shared with the reading thread and guarded by mutex_, as are the two flags and the data
    // while that thread runs.
    std::size_t pauseAfter_;
    bool paused_ = false;
    bool finishing_ = false;
    Bytes data_;
};

// The lengths are checked first, since std::equal would read past the end of a shorter sequence.
bool StartsWith(const Bytes& whole, const Bytes& part, std::size_t n) {
    return n <= whole.size() && n <= part.size() &&
           std::equal(part.begin(), part.begin() + static_cast<long>(n), whole.begin());
}

TEST_F(Alsa, NewerSoundCutsTheOneStillPlaying) {
    // 529,200 bytes. The reader pauses after 100,000 of them, about 0.57 s in, so most of the
    // sound is still to come when it is replaced.
    const Bytes first = Pattern(44100 * 4 * 3, 1);  // 3 s of 16-bit stereo
    const Bytes second = Pattern(22050 / 2, 77);    // 0.5 s of 8-bit mono
    constexpr std::size_t kHeardOfFirst = 100'000;
    const auto fifo = dir / "out.fifo";
    FifoReader reader(fifo, kHeardOfFirst);
    ASSERT_TRUE(reader.Ok());
    {
        // Raw capture has no headers, so the FIFO carries the samples of both sounds back to back.
        AlsaSound sound(CaptureDevice(fifo, "raw"), [this](const std::string& why) { Error(why); });
        ASSERT_TRUE(sound.PlayWave(BuildWave({2, 44100, 16}, first)));
        // From here on the first sound is certainly under way and cannot finish, so the second one
        // is sure to arrive in the middle of it.
        ASSERT_TRUE(reader.WaitPaused()) << "the first sound never started";
        ASSERT_TRUE(sound.PlayWave(BuildWave({1, 22050, 8}, second)));
        reader.Resume();
        EXPECT_TRUE(sound.WaitIdle(kGenerous));
    }
    const Bytes heard = reader.Finish();
    // Keeps the subtraction below from wrapping around in unsigned arithmetic.
    ASSERT_GT(heard.size(), second.size());
    // The newer sound must be whole and last, so whatever comes before it has to be from the
    // first.
    const std::size_t ofFirst = heard.size() - second.size();
    EXPECT_GE(ofFirst, kHeardOfFirst);

    EXPECT_LT(ofFirst, first.size()) << "the first sound played to its end";
    EXPECT_TRUE(StartsWith(heard, first, ofFirst)) << "the first sound is not a clean beginning";
    EXPECT_TRUE(std::equal(second.begin(), second.end(), heard.end() - static_cast<long>(second.size())))
        << "the newer sound did not play whole after it";
    EXPECT_THAT(Errors(), testing::IsEmpty());
}

TEST_F(Alsa, OnlyTheNewestOfSoundsWaitingIsPlayed) {
    const Bytes first = Pattern(44100 * 4 * 3, 1);
    constexpr std::size_t kHeardOfFirst = 100'000;
    const auto fifo = dir / "out.fifo";
    FifoReader reader(fifo, kHeardOfFirst);
    ASSERT_TRUE(reader.Ok());
    const Bytes last = Pattern(3000, 200);
    {
        AlsaSound sound(CaptureDevice(fifo, "raw"));
        ASSERT_TRUE(sound.PlayWave(BuildWave({2, 44100, 16}, first)));
        ASSERT_TRUE(reader.WaitPaused());
        // The player is held up by the paused reader, so these five are replaced before their
        // turn. Each has its own seed and differs from the last sound as well.
        for (unsigned i = 0; i < 5; ++i)
            ASSERT_TRUE(sound.PlayWave(BuildWave({1, 8000, 8}, Pattern(3000, i))));
        ASSERT_TRUE(sound.PlayWave(BuildWave({1, 8000, 8}, last)));
        reader.Resume();
        EXPECT_TRUE(sound.WaitIdle(kGenerous));
    }
    const Bytes heard = reader.Finish();
    ASSERT_GT(heard.size(), last.size());
    EXPECT_LT(heard.size() - last.size(), first.size());
    // Everything before the last sound must continue the first one's pattern, so a piece of any of
    // the five in between would break the match.
    EXPECT_TRUE(StartsWith(heard, first, heard.size() - last.size()))
        << "a sound that was replaced unheard played";
    EXPECT_TRUE(std::equal(last.begin(), last.end(), heard.end() - static_cast<long>(last.size())));
}

TEST_F(Alsa, DestroyingWhilePlayingStopsTheSound) {
    const Bytes first = Pattern(44100 * 4 * 3, 1);
    const auto fifo = dir / "out.fifo";
    FifoReader reader(fifo, 100'000);
    ASSERT_TRUE(reader.Ok());
    // Declared outside the block because it has to run while the player's destructor does, and is
    // joined only after that.
    std::thread resume;
    {
        AlsaSound sound(CaptureDevice(fifo, "raw"));
        ASSERT_TRUE(sound.PlayWave(BuildWave({2, 44100, 16}, first)));
        ASSERT_TRUE(reader.WaitPaused());
        // Most likely the destructor starts while the player is stuck on the paused reader; it
        // must still end once the reader goes on.
        resume = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            reader.Resume();
        });
    }
    resume.join();
    const Bytes heard = reader.Finish();
    // Shorter than the 529,200 bytes sent, so the destructor cut the sound off and did not wait
    // for it to play out.
    EXPECT_LT(heard.size(), first.size());
    EXPECT_TRUE(StartsWith(heard, first, heard.size()));
}

}  // namespace
}  // namespace vantry
