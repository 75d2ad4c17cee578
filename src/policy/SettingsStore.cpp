/*
 * Turns the text values of a settings file into integers, booleans and strings and back. Integer
 * and boolean reads share one strict parser, so a stored value counts only if the whole text is a
 * number. Absent and malformed values both end as the caller's fallback.
 */
#include "policy/SettingsStore.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace vantry {

std::optional<int> ParseSettingInteger(std::string_view text) {
    const char* const end = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Parsing into an unsigned type rejects a minus after the prefix and reports more than 32
        // bits as an error.
        std::uint32_t bits = 0;
        const auto [stop, error] = std::from_chars(text.data() + 2, end, bits, 16);
        if (error != std::errc() || stop != end)
            return std::nullopt;
        // The bits are kept, not the magnitude: "0xFFFFFFFF" gives -1.
        return static_cast<int>(static_cast<std::int32_t>(bits));
    }
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // from_chars takes no "+" but takes "-"; a sign must be followed by a digit either way.
    if (digits.empty() || (digits.front() != '-' && (digits.front() < '0' || digits.front() > '9'))) {
        return std::nullopt;
    }
    if (digits.size() != text.size() && digits.front() == '-')
        return std::nullopt;  // "+-1"
    // Values outside int's range, a lone "-" and trailing characters are refused here; so is "0x",
    // where parsing stops at the x.
    int value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), end, value, 10);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

int SettingsStore::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
    const auto text = file_.Read(section, key);
    if (!text)
        return fallback;
    return ParseSettingInteger(*text).value_or(fallback);
}

bool SettingsStore::WriteInteger(std::string_view section, std::string_view key, int value) {
    return file_.Write(section, key, std::to_string(value));
}

bool SettingsStore::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    // A stored "2" reads as true, while "yes" is no number and gives the fallback.
    return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool SettingsStore::WriteBool(std::string_view section, std::string_view key, bool value) {
    return file_.Write(section, key, value ? "1" : "0");
}

std::string SettingsStore::ReadString(std::string_view section, std::string_view key,
                                      const std::string& fallback) const {
    return file_.Read(section, key).value_or(fallback);
}

bool SettingsStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return file_.Write(section, key, value);
}

}  // namespace vantry
