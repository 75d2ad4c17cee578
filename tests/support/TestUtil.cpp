/*
 * Polls for a condition, finds the running test's folder and reads system files; the functions
 * share no state and can be called in any order.
 */
#include "support/TestUtil.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Paths.h"

namespace vantry::test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string BinDir() {
    const std::string self = ExecutablePath();
    const std::string::size_type slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

bool HostsFileIsOurs() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mountPoint;
        // In a mountinfo line the mount point is the fifth field.
        fields >> id >> parent >> dev >> root >> mountPoint;
        if (mountPoint == "/etc/hosts")
            return true;
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vantry::test
