#pragma once
// Small helpers the integration tests and benches share.
#include <chrono>
#include <functional>
#include <string>

namespace vantry::test {

// Polls the condition every 20 ms until it holds or the limit has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// The folder of the running test binary: build/bin, where the programs under test are built.
std::string BinDir();
// /etc/hosts is the namespace's own file only when `ip netns exec` has mounted it there; only
// then may a test add a name to it.
bool HostsFileIsOurs();
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace vantry::test
