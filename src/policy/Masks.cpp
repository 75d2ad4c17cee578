#include "policy/Masks.h"

namespace vantry {

bool TMask::Matches(std::string_view text) const {
    const std::string_view p = pattern_;
    std::size_t pi = 0, ti = 0;
    // Where the last star was and the text position its run currently ends at.
    std::size_t star = std::string_view::npos, starText = 0;
    while (ti < text.size()) {
        if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == text[ti]))) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            starText = ti;
        } else if (star != std::string_view::npos) {
            // The last star takes one more character and the rest is tried again.
            pi = star + 1;
            ti = ++starText;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace vantry
