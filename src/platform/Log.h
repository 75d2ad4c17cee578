#pragma once
// One-line messages for the user (the main log of the window, standard error headless).
#include <string>

namespace vantry {

class ILog {
  public:
    virtual ~ILog() = default;
    virtual void Line(const std::string& text) = 0;
};

}  // namespace vantry
