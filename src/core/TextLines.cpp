/*
 * Cuts the content at each LF in one forward pass and copies the pieces out.
 */
#include "core/TextLines.h"

namespace vantry {

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = content.size();
        std::size_t stop = end;
        // For "\n" stop is 0, so the guard keeps the index from going below zero.
        if (stop > start && content[stop - 1] == '\r')
            --stop;
        lines.emplace_back(content, start, stop - start);
        start = last ? end : end + 1;
    }
    return lines;
}

}  // namespace vantry
