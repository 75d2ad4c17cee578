/*
 * Steps through the text twice, first growing a prefix, then shrinking a suffix: "ab" gives "a",
 * "ab", "b", an empty text, then "a" again.
 */
#include "gui/Ticker.h"

namespace vantry {

const std::string& TickerText::Step() {
    if (text_.empty())
        return shown_;
    ++count_;
    if (!removing_) {
        shown_ = text_.substr(0, count_);
        if (count_ == text_.size()) {
            removing_ = true;
            count_ = 0;
        }
    } else {
        shown_ = text_.substr(count_);
        if (count_ == text_.size()) {
            removing_ = false;
            count_ = 0;
        }
    }
    return shown_;
}

}  // namespace vantry
