#pragma once
// Records every notification asked for.
#include <string>
#include <utility>
#include <vector>

#include "platform/Notifier.h"

namespace vantry::test {

class FakeNotifier final : public INotifier {
  public:
    std::vector<std::pair<std::string, std::string>> shown;  // summary, body
    void Notify(const std::string& summary, const std::string& body) override {
        shown.emplace_back(summary, body);
    }
};

}  // namespace vantry::test
