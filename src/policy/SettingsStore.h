#pragma once
// Typed reads and writes over the settings file. Integers are written in decimal; booleans as
// "1" or "0"; text unchanged. Each write reaches the file at once.
#include <optional>
#include <string>
#include <string_view>

#include "policy/IniFile.h"

namespace vantry {

// The integer a stored value stands for: decimal with an optional sign, or, when longer than
// two characters and beginning with "0x" or "0X", hexadecimal (up to FFFFFFFF, taken as a 32-bit
// pattern). Nothing else is a number.
std::optional<int> ParseSettingInteger(std::string_view text);

class SettingsStore {
  public:
    explicit SettingsStore(std::string path) : file_(std::move(path)) {}

    const std::string& Path() const { return file_.Path(); }

    // Absent or not a number: the default.
    int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
    bool WriteInteger(std::string_view section, std::string_view key, int value);

    // Read as an integer with default 1 or 0; true when not 0.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    bool WriteBool(std::string_view section, std::string_view key, bool value);

    std::string ReadString(std::string_view section, std::string_view key, const std::string& fallback) const;
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    IniFile file_;
};

}  // namespace vantry
