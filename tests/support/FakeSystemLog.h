#pragma once
// Keeps the lines meant for the system's journal.
#include <string>
#include <vector>

#include "platform/SystemLog.h"

namespace vantry::test {

class FakeSystemLog final : public ISystemLog {
  public:
    void Error(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> errors;
};

}  // namespace vantry::test
