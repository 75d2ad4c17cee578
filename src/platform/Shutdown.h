#pragma once
// Switching the computer off (not a restart), as after a trojan was removed.
#include <string>

namespace vantry {

class IShutdown {
  public:
    virtual ~IShutdown() = default;
    // Asks for the power-off and returns at once; false with a reason when it was refused.
    virtual bool PowerOff(std::string& why) = 0;
};

// logind's PowerOff over the system bus; logind's policy decides (it may ask the user).
class LogindShutdown final : public IShutdown {
  public:
    bool PowerOff(std::string& why) override;
};

}  // namespace vantry
