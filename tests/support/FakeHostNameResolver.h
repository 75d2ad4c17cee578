#pragma once
// A reverse look-up that answers from a table; asked from worker threads.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "platform/HostNameResolver.h"

namespace vantry::test {

class FakeHostNameResolver final : public IHostNameResolver {
  public:
    std::map<std::string, std::string> byIp;  // set before the workers ask
    // Stands for a name server that never answers: each look-up waits for its stop (bounded, so
    // that a broken test still ends).
    bool blockUntilStopped = false;
    std::atomic<int> asked{0};

    std::string HostNameOf(const std::string& ip, const std::function<bool()>& stop) override {
        ++asked;
        if (blockUntilStopped) {
            for (int i = 0; i < 10000 && !stop(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {};
        }
        const auto it = byIp.find(ip);
        return it == byIp.end() ? std::string() : it->second;
    }
};

}  // namespace vantry::test
