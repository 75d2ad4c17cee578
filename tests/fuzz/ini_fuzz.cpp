// libFuzzer target: whatever the settings file holds, reading any key answers within the value
// limit, and a write that succeeds is read back as written while every other key keeps its value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "policy/IniFile.h"

namespace {

// A section or key name the format carries as it is: letters, digits and a few marks, no
// blanks at its ends.
std::string Name(FuzzedDataProvider& in) {
    std::string name = in.ConsumeRandomLengthString(12);
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '-';
        if (plain)
            out.push_back(c);
    }
    return out.empty() ? std::string("K") : out;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantry::fuzz::Check;
    FuzzedDataProvider in(data, size);
    const std::string section = Name(in), key = Name(in), otherSection = Name(in), otherKey = Name(in);
    const std::string value = in.ConsumeRandomLengthString(3000);
    const std::string path = vantry::fuzz::InScratch("Vantry25.ini");
    vantry::fuzz::WriteWhole(path, in.ConsumeRemainingBytesAsString());

    vantry::IniFile ini(path);
    const auto otherBefore = ini.Read(otherSection, otherKey);
    Check(!otherBefore || otherBefore->size() <= vantry::IniFile::kMaxValueLength);
    if (!ini.Write(section, key, value))
        return 0;
    const auto read = ini.Read(section, key);
    Check(read.has_value());
    Check(*read == Trimmed(value).substr(0, vantry::IniFile::kMaxValueLength));
    if (!(SameNoCase(section, otherSection) && SameNoCase(key, otherKey)))
        Check(ini.Read(otherSection, otherKey) == otherBefore);
    return 0;
}
