#pragma once
// A state watch the tests fire by hand; it records what it was told to watch.
#include <functional>
#include <string>
#include <vector>

#include "platform/StateWake.h"

namespace vantry::test {

class FakeStateWake final : public IStateWake {
  public:
    void Watch(const std::string& folder, std::function<void()> wake) override {
        watched.push_back(folder);
        wake_ = std::move(wake);
    }
    // What the real one would post when the folder changes; false when nothing is watched.
    bool Fire() {
        if (!wake_)
            return false;
        wake_();
        return true;
    }

    std::vector<std::string> watched;

  private:
    std::function<void()> wake_;
};

}  // namespace vantry::test
