#pragma once
// The IP filter: address patterns whose users the per-user disconnection rules throw off while
// the filter is switched on. Kept in "IPFilterList.dat".
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

class IMessageBox;

inline constexpr const char* kIPFilterFileName = "IPFilterList.dat";

// The test of a pattern typed into the IP filter dialog and confirmed with Enter: only digits,
// dots and the two wildcards; no part before a dot longer than three characters; at most three
// characters after the last dot; at least three dots; at most 15 characters.
bool ValidateIPFilterEntry(std::string_view text);

class TIPFilterList {
  public:
    std::vector<std::string> Patterns;  // in insertion order

    // From the last pattern to the first; true at the first that matches the whole text.
    bool MatchesIPFilter(const std::string& ip) const;

    // "Add IP Filter": nothing for an empty text; a duplicate (letter case ignored) is refused
    // with an information box; otherwise the text is appended upper-cased.
    void Add(const std::string& text, IMessageBox& box);
    // The selected pattern; nothing for an index out of range.
    void Remove(int index);
    // Edited in place: taken as typed.
    void Edit(int index, const std::string& text);

    // Lines as they are, without the pattern test; a missing file leaves the list empty.
    void Load(const std::string& path);
    // Written even when empty.
    bool Save(const std::string& path) const;
};

}  // namespace vantry
