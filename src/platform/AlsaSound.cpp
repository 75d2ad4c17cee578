/*
 * Plays wave sounds through ALSA on one worker thread, so callers never wait for the device. The
 * Play methods parse or build a wave and put it in the single slot pending_, where a newer sound
 * replaces one still waiting. Run takes it out and Play writes it in short chunks, checking
 * between them whether to give way. The slot, stop_ and playing_ are guarded by mutex_, which is
 * released while a sound plays. Device errors go to the error handler, not to the caller.
 */
#include "platform/AlsaSound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>

namespace vantry {
namespace {

constexpr unsigned kLatencyMicros = 200'000;
constexpr unsigned kChunksPerSecond = 20;           // a newer sound waits at most one chunk to take over
constexpr std::streamoff kMaxFileBytes = 64 << 20;  // an alert sound, not an album

// Without a card every failed open prints "ALSA lib ..." lines on stderr; our own report says it once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Closes the device on every way out of Play, early error returns included.
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

std::string Failure(const std::string& what, int rc) {
    return what + ": " + snd_strerror(rc);
}

}  // namespace

AlsaSound::AlsaSound(std::string device, ErrorHandler onError)
    : device_(std::move(device)), onError_(std::move(onError)) {
    static std::once_flag quieted;
    // The ALSA error handler is process-wide, so one installation serves all instances.
    std::call_once(quieted, [] { snd_lib_error_set_handler(Quiet); });
    // Started in the constructor's body, once all members exist, because Run uses the mutex and
    // condition variables at once.
    worker_ = std::thread([this] { Run(); });
}

AlsaSound::~AlsaSound() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the worker cannot miss it between testing its condition and
        // going to sleep. The lock must be released before the join, as the worker needs it to
        // finish.
        stop_ = true;
        pending_.reset();
    }
    wake_.notify_all();
    worker_.join();
}

// True means the sound was parsed and queued, not that it was heard: a device failure comes later
// through the error handler.
bool AlsaSound::PlayWave(std::vector<std::uint8_t> wave) {
    auto parsed = ParseWave(wave);
    if (!parsed)
        return false;
    Enqueue(std::move(*parsed));
    return true;
}

bool AlsaSound::PlayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    // The file is opened at its end, so tellg gives the size, and a failed tellg (-1) is rejected
    // here too. The limit applies before memory is allocated.
    if (size <= 0 || size > kMaxFileBytes)
        return false;
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return false;
    return PlayWave(std::move(bytes));
}

void AlsaSound::PlayDefault() {
    PlayWave(DefaultBeep());
}

// False when the limit passes with a sound still waiting or playing.
bool AlsaSound::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return !pending_ && !playing_; });
}

std::vector<std::uint8_t> AlsaSound::DefaultBeep() {
    // 0.2 s of 880 Hz with soft edges.
    constexpr std::uint32_t kRate = 22050;
    constexpr std::size_t kCount = kRate / 5;
    constexpr double kFade = kRate / 100.0;
    std::vector<std::uint8_t> samples(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        // Distance to the nearer end in samples. The fade is 220.5 samples (10 ms): sample 0 gives
        // exactly 128, the silent midpoint of unsigned 8-bit audio, and sample 110 has about half
        // the full swing. Values stay within 38 to 218, so they fit a byte.
        const double edge = static_cast<double>(std::min(i, kCount - 1 - i));
        const double envelope = std::min(1.0, edge / kFade);
        const double value = 128 + 90 * envelope * std::sin(2 * std::numbers::pi * 880 * i / kRate);
        samples[i] = static_cast<std::uint8_t>(std::lround(value));
    }
    return BuildWave(WaveFormat{.channels = 1, .sampleRate = kRate, .bitsPerSample = 8}, samples);
}

void AlsaSound::Enqueue(Wave wave) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(wave);  // an older sound still waiting is dropped unheard
    }
    wake_.notify_all();
}

void AlsaSound::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || pending_; });
        if (stop_)
            break;
        const Wave wave = std::move(*pending_);
        pending_.reset();
        // Set under the same lock that empties the slot, so WaitIdle cannot find both clear
        // between the two steps.
        playing_ = true;
        // Play calls Superseded, which takes this mutex, and callers must be able to queue a newer
        // sound meanwhile.
        lock.unlock();
        Play(wave);
        lock.lock();
        playing_ = false;
        if (!pending_)
            idle_.notify_all();
    }
    playing_ = false;
    // Releases threads in WaitIdle when the worker stops.
    idle_.notify_all();
}

bool AlsaSound::Superseded() {
    std::lock_guard lock(mutex_);
    return stop_ || pending_;
}

// Runs on the worker thread with mutex_ released, so a handler may queue another sound but must
// not destroy this object, whose destructor joins that thread.
void AlsaSound::Report(const std::string& why) {
    if (onError_)
        onError_(why);
}

void AlsaSound::Play(const Wave& wave) {
    snd_pcm_t* raw = nullptr;
    // Non-blocking open: a device that is missing or held by another program fails now, not later.
    int rc = snd_pcm_open(&raw, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0)
        return Report(Failure("cannot open sound device \"" + device_ + "\"", rc));
    const Pcm pcm(raw);
    // Blocking writes from here on: each waits at most for one chunk's room in the device buffer.
    if ((rc = snd_pcm_nonblock(pcm.get(), 0)) < 0)
        return Report(Failure("sound device", rc));
    // The choice holds for waves of 8 or 16 bits: whatever is not 8 is played as 16-bit.
    const snd_pcm_format_t format =
        wave.format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // The 1 lets ALSA resample when the hardware lacks the wave's rate.
    rc = snd_pcm_set_params(pcm.get(), format, SND_PCM_ACCESS_RW_INTERLEAVED, wave.format.channels,
                            wave.format.sampleRate, 1, kLatencyMicros);
    if (rc < 0)
        return Report(Failure("sound device \"" + device_ + "\" refuses the format", rc));

    const std::size_t frameBytes = wave.format.FrameBytes();
    const std::size_t frames = wave.Frames();
    // At 22050 Hz a chunk is 1102 frames, so the 4410-frame default beep goes out as four chunks
    // and a last one of 2. The minimum of 1 keeps the loop advancing at rates below 20.
    const std::size_t chunk = std::max<std::size_t>(1, wave.format.sampleRate / kChunksPerSecond);
    std::size_t done = 0;
    while (done < frames) {
        if (Superseded()) {
            // Discards what is still buffered, so the old sound stops now instead of playing out.
            snd_pcm_drop(pcm.get());
            return;
        }
        const auto count = static_cast<snd_pcm_uframes_t>(std::min(chunk, frames - done));
        snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), wave.samples.data() + done * frameBytes, count);
        if (written < 0) {
            // An underrun or a suspend is recovered once; anything else ends this sound.
            rc = snd_pcm_recover(pcm.get(), static_cast<int>(written), 1);
            if (rc < 0) {
                snd_pcm_drop(pcm.get());
                return Report(Failure("playing a sound", rc));
            }
            // done has not moved, so the same chunk is written again after the recovery.
            continue;
        }
        // Advances by the frames the device took, which can be fewer than asked for.
        done += static_cast<std::size_t>(written);
    }
    // Waits for the buffered tail to be heard; closing the device straight away would cut it off.
    snd_pcm_drain(pcm.get());
}

}  // namespace vantry
