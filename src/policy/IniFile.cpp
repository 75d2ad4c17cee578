#include "policy/IniFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "core/TextLines.h"
#include "platform/AtomicFile.h"

namespace vantry {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// The file's lines without their ends; LF and CR LF both end a line, and a UTF-8 byte order mark
// is dropped. An absent file has no lines; nullopt when it exists but cannot be read (a folder, no
// permission, an I/O error), so that a write never replaces what it could not see.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lines;
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return SplitLines(text);
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// "[name]" (blanks allowed around the line and the name): the name, else nullopt.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view Key;
    std::string_view Value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view t = Trim(line);
    if (t.empty() || IsComment(t) || t.front() == '[')
        return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = Trim(t.substr(0, eq));
    if (key.empty())
        return std::nullopt;
    return KeyLine{key, Trim(t.substr(eq + 1))};
}

// Where a key of a section stands in the file, or where a new one would go.
struct Place {
    std::optional<std::size_t> KeyLineIndex;  // the first line holding the key
    std::optional<std::size_t> InsertAfter;   // the last non-blank line of the first such section
};

Place Find(const std::vector<std::string>& lines, std::string_view section, std::string_view key) {
    Place place;
    bool inSection = false;
    bool firstSectionOpen = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i])) {
            inSection = SameName(*name, section);
            firstSectionOpen = inSection && !place.InsertAfter;
            if (firstSectionOpen)
                place.InsertAfter = i;
            continue;
        }
        if (!inSection)
            continue;
        if (firstSectionOpen && !Trim(lines[i]).empty())
            place.InsertAfter = i;
        const auto kl = ParseKeyLine(lines[i]);
        if (kl && SameName(kl->Key, key)) {
            place.KeyLineIndex = i;
            return place;
        }
    }
    return place;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool ValidSection(std::string_view section) {
    const std::string_view t = Trim(section);
    return !t.empty() && t.size() == section.size() && !HasLineBreak(section) &&
           section.find(']') == std::string_view::npos;
}

bool ValidKey(std::string_view key) {
    const std::string_view t = Trim(key);
    return !t.empty() && t.size() == key.size() && !HasLineBreak(key) &&
           key.find('=') == std::string_view::npos && !IsComment(key) && key.front() != '[';
}

}  // namespace

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    const std::vector<std::string> lines = ReadLines(path_).value_or(std::vector<std::string>());
    const Place place = Find(lines, section, key);
    if (!place.KeyLineIndex)
        return std::nullopt;
    const std::string_view value = ParseKeyLine(lines[*place.KeyLineIndex])->Value;
    return std::string(value.substr(0, kMaxValueLength));
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value))
        return false;
    auto read = ReadLines(path_);
    if (!read)
        return false;
    std::vector<std::string>& lines = *read;
    const Place place = Find(lines, section, key);
    if (place.KeyLineIndex) {
        // Keep the name as the file spells it; only the value changes.
        const std::string spelled(ParseKeyLine(lines[*place.KeyLineIndex])->Key);
        lines[*place.KeyLineIndex] = spelled + "=" + std::string(value);
    } else {
        std::string line = std::string(key) + "=" + std::string(value);
        if (place.InsertAfter) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*place.InsertAfter + 1),
                         std::move(line));
        } else {
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    return WriteFileAtomically(path_, text);
}

}  // namespace vantry
