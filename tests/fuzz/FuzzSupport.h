#pragma once
// What the fuzz targets share: a scratch folder of the process's own (removed at exit) and whole
// files written and read in it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vantry::fuzz {

// /dev/shm when there is one: every run writes files, and memory is quicker than a disk.
inline const std::string& Scratch() {
    static const std::string folder = [] {
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vantry-fuzz-XXXXXX"
                                                                        : "/tmp/vantry-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        static const std::string made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
        return pattern;
    }();
    return folder;
}

inline std::string InScratch(const std::string& name) {
    return Scratch() + "/" + name;
}

inline void WriteWhole(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property the target checks did not hold: a crash the fuzzer keeps as a finding.
inline void Check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace vantry::fuzz
