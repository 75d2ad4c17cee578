/*
 * Turns each sound request into a Call entry that holds only the data the request carries, and
 * answers it at once.
 */
#include "support/FakeSound.h"

#include <filesystem>
#include <system_error>

namespace vantry::test {

bool FakeSound::PlayWave(std::vector<std::uint8_t> wave) {
    calls.push_back({Method::Wave, std::move(wave), {}});
    return true;
}

bool FakeSound::PlayFile(const std::string& path) {
    calls.push_back({Method::File, {}, path});
    if (fileAnswer)
        return *fileAnswer;
    // With an error_code a failed lookup gives false instead of throwing; a directory gives false
    // too.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void FakeSound::PlayDefault() {
    calls.push_back({Method::Default, {}, {}});
}

std::vector<FakeSound::Method> FakeSound::Methods() const {
    std::vector<Method> out;
    for (const Call& call : calls)
        out.push_back(call.method);
    return out;
}

}  // namespace vantry::test
