#pragma once
// What must reach whoever looks after the computer even when nobody sees the window: a failure
// at the end of a run, for one. systemd's journal on Linux.
#include <string>

namespace vantry {

class ISystemLog {
  public:
    virtual ~ISystemLog() = default;
    // One line at error priority.
    virtual void Error(const std::string& text) = 0;
};

// sd-journal, identifier "vantry". Where no journal runs the line is lost here (the caller also
// writes it to standard error).
class JournalLog final : public ISystemLog {
  public:
    void Error(const std::string& text) override;
};

}  // namespace vantry
