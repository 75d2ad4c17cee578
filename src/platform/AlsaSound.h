#pragma once
// ISound over ALSA (libasound) on one worker thread of its own. A missing or busy device is an error
// reported from the worker, never a wait for the caller: the device is opened non-blocking.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sound.h"
#include "platform/WaveFile.h"

namespace vantry {

class AlsaSound final : public ISound {
  public:
    // Called on the worker thread with a one-line reason when a sound could not be played.
    using ErrorHandler = std::function<void(const std::string&)>;

    // device: an ALSA PCM name ("default", "hw:1,0", "file:FILE=/tmp/x.wav,FORMAT=wav", ...).
    explicit AlsaSound(std::string device = "default", ErrorHandler onError = {});
    ~AlsaSound() override;  // stops what plays and joins the worker
    AlsaSound(const AlsaSound&) = delete;
    AlsaSound& operator=(const AlsaSound&) = delete;

    bool PlayWave(std::vector<std::uint8_t> wave) override;
    bool PlayFile(const std::string& path) override;
    // A short beep of our own: no desktop sound theme can be relied on.
    void PlayDefault() override;

    // True once nothing is waiting or playing; false when `limit` passed first.
    bool WaitIdle(std::chrono::milliseconds limit);

    static std::vector<std::uint8_t> DefaultBeep();

  private:
    void Enqueue(Wave wave);
    void Run();
    void Play(const Wave& wave);
    bool Superseded();  // a newer sound waits, or we are shutting down
    void Report(const std::string& why);

    const std::string device_;
    const ErrorHandler onError_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::optional<Wave> pending_;
    bool playing_ = false;
    bool stop_ = false;
    std::thread worker_;  // last: starts once everything it uses exists
};

}  // namespace vantry
