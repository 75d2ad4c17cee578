#pragma once
// The about box's ticker line: the text is typed out one character a step until it shows whole,
// then taken away one character a step from the left, and typed out again once nothing is left.
#include <cstddef>
#include <string>

namespace vantry {

class TickerText {
  public:
    explicit TickerText(std::string text) : text_(std::move(text)) {}

    // One step on; the text to show now.
    const std::string& Step();
    const std::string& Shown() const { return shown_; }

  private:
    std::string text_;
    std::string shown_;
    std::size_t count_ = 0;  // characters typed, then characters taken away
    bool removing_ = false;
};

}  // namespace vantry
