/*
 * Hands out whatever list and availability a test sets in the public fields and counts the
 * listings; the list is returned even while available is false.
 */
#pragma once
// Running programs as the test says.
#include <string>
#include <vector>

#include "platform/RunningPrograms.h"

namespace vantry::test {

class FakeRunningPrograms final : public IRunningPrograms {
  public:
    std::vector<std::string> running;
    bool available = true;
    int listings = 0;

    bool Available() const override { return available; }
    std::vector<std::string> ListRunningPrograms() override {
        ++listings;
        return running;
    }
};

}  // namespace vantry::test
