#pragma once
// A result no caller expects. Thrown where it is found and caught where the event began, which
// stops the refresh timer, shows the text in an error box and ends the program without writing
// the history.
#include <stdexcept>
#include <string>

namespace vantry {

class DiagnosticFailure : public std::runtime_error {
  public:
    explicit DiagnosticFailure(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vantry
