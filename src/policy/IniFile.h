#pragma once
// A small initialisation file of sections and keys. Section and key names match without regard
// to ASCII letter case; a key has one value (the first line of it counts). Every write rewrites
// the file at once, aside and renamed, keeping every other line (comments, unknown keys) as it
// was. Not thread-safe: the settings are used from the main thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantry {

class IniFile {
  public:
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // The value, cut to kMaxValueLength characters; absent when the file, section or key is.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Replaces the key's value or adds the key (and its section). False when the file cannot be
    // written or a name or the value holds a character the format cannot carry (line breaks,
    // "]" in a section name, "=" in a key name, a leading ";", "#" or "[" in a key name).
    bool Write(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::string path_;
};

}  // namespace vantry
