/*
 * Holds address patterns, matches addresses against them and moves them to and from a data file.
 * Validation stands apart: no method of the list calls it, so patterns can be stored untested.
 */
#include "policy/IPFilter.h"

#include "platform/MessageBox.h"
#include "policy/DataLines.h"
#include "policy/KickList.h"
#include "policy/Masks.h"

namespace vantry {

bool ValidateIPFilterEntry(std::string_view t) {
    const std::size_t n = t.size();
    bool ok = true;
    // Positions count from 1; 0 means no dot seen yet.
    std::size_t d = 0, e = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const char c = t[i - 1];
        if (c == '.') {
            e = d;
            d = i;
        }
        const bool allowed = c == '*' || c == '.' || c == '?' || (c >= '0' && c <= '9');
        ok = ok && d - e <= 4 && allowed;
    }
    // An empty text passes the first three tests and is stopped by the mask, which needs three
    // dots.
    return ok && n <= 15 && n - d < 4 && TMask("*.*.*.*").Matches(t);
}

bool TIPFilterList::MatchesIPFilter(const std::string& ip) const {
    for (auto it = Patterns.rbegin(); it != Patterns.rend(); ++it) {
        if (TMask(*it).Matches(ip))
            return true;
    }
    return false;
}

void TIPFilterList::Add(const std::string& text, IMessageBox& box) {
    if (text.empty())
        return;
    for (const std::string& p : Patterns) {
        if (EqualsIgnoringCase(p, text)) {
            box.Show(BoxKind::Information, "IP Filter already in IP Filter list!");
            return;
        }
    }
    Patterns.push_back(UpperAscii(text));
}

void TIPFilterList::Remove(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < Patterns.size())
        Patterns.erase(Patterns.begin() + index);
}

void TIPFilterList::Edit(int index, const std::string& text) {
    if (index >= 0 && static_cast<std::size_t>(index) < Patterns.size())
        Patterns[static_cast<std::size_t>(index)] = text;
}

void TIPFilterList::Load(const std::string& path) {
    if (auto lines = ReadDataLines(path))
        Patterns = std::move(*lines);
}

bool TIPFilterList::Save(const std::string& path) const {
    return WriteDataLines(path, Patterns);
}

}  // namespace vantry
