#pragma once
// Wildcard patterns over a whole text: "*" is any run of characters (the empty one too), "?"
// exactly one character; every other character stands for itself, letter case counting.
#include <string>
#include <string_view>

namespace vantry {

class TMask {
  public:
    explicit TMask(std::string pattern) : pattern_(std::move(pattern)) {}

    // True when the whole text matches. Linear in practice: a failed part backs up only to the
    // most recent star.
    bool Matches(std::string_view text) const;

  private:
    std::string pattern_;
};

}  // namespace vantry
