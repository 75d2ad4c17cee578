#pragma once
// Start-up keys in memory, and a shutdown that only records the request.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Shutdown.h"
#include "platform/StartupEntries.h"

namespace vantry::test {

class FakeStartupEntries final : public IStartupEntries {
  public:
    using KeyId = std::pair<StartupRoot, StartupKind>;
    // A key missing from the map cannot be opened.
    std::map<KeyId, std::vector<StartupValue>> keys;
    // Names whose deletion fails, with the reason given.
    std::map<std::string, std::string> refuseDelete;
    std::vector<std::string> deleted;                           // "name" of every deletion that worked
    std::optional<std::map<std::string, std::string>> runOnce;  // nullopt: no run-once key
    int reads = 0;

    std::vector<StartupValue>& Key(StartupRoot root, StartupKind kind) { return keys[{root, kind}]; }
    void Add(StartupRoot root, StartupKind kind, std::string name, std::string data) {
        Key(root, kind).push_back({std::move(name), std::move(data)});
    }

    std::optional<std::vector<StartupValue>> ReadKey(StartupRoot root, StartupKind kind) override;
    StartupChange DeleteValue(StartupRoot root, StartupKind kind, const std::string& name) override;
    bool RunOnceExists() override { return runOnce.has_value(); }
    bool DeleteRunOnceValue(const std::string& name) override;
    bool WriteRunOnceValue(const std::string& name, const std::string& data) override;
};

class FakeShutdown final : public IShutdown {
  public:
    int requests = 0;
    bool PowerOff(std::string& why) override {
        ++requests;
        why = "a test never switches the computer off";
        return false;
    }
};

}  // namespace vantry::test
