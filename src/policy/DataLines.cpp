/*
 * Turns a list file into a vector of lines and back. Reading takes one character at a time and
 * passes finished lines to a local helper that strips the CR and applies the length limit; writing
 * builds the text in memory and hands it over whole.
 */
#include "policy/DataLines.h"

#include <fstream>

#include "platform/AtomicFile.h"

namespace vantry {

std::optional<std::vector<std::string>> ReadDataLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    bool tooLong = false;
    char c;
    const auto endLine = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!tooLong && line.size() <= kMaxDataLineLength)
            lines.push_back(line);
        line.clear();
        tooLong = false;
    };
    while (lines.size() < kMaxDataLines && in.get(c)) {
        if (c == '\n') {
            endLine();
        } else if (!tooLong) {
            // One more than the limit, for the CR that may end it.
            if (line.size() > kMaxDataLineLength) {
                tooLong = true;
                line.clear();
            } else {
                line.push_back(c);
            }
        }
    }
    // A last line without LF still counts, while a file ending in LF leaves nothing pending here
    // and so gains no empty entry.
    if ((!line.empty() || tooLong) && lines.size() < kMaxDataLines)
        endLine();
    return lines;
}

bool WriteDataLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\r\n";
    return WriteFileAtomically(path, text);
}

}  // namespace vantry
