#pragma once
// A sound that plays nothing and remembers every call, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sound.h"

namespace vantry::test {

class FakeSound final : public ISound {
  public:
    enum class Method { Wave, File, Default };
    struct Call {
        Method method;
        std::vector<std::uint8_t> wave;  // PlayWave only
        std::string path;                // PlayFile only
    };

    bool PlayWave(std::vector<std::uint8_t> wave) override;
    bool PlayFile(const std::string& path) override;
    void PlayDefault() override;

    std::vector<Method> Methods() const;

    // What PlayFile answers; unset: true exactly for paths that exist.
    std::optional<bool> fileAnswer;
    std::vector<Call> calls;
};

}  // namespace vantry::test
