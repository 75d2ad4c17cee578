#pragma once
// Fakes for the trojan scanner: start-up keys in memory, a shutdown that only records, a
// progress window, a scan timer and the indicators that record what they were told.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard/TrojanCheck.h"
#include "guard/TrojanTimer.h"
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

class FakeScanProgress final : public IScanProgress {
  public:
    // Every call in order: "open shown", "open hidden", "status: ...", "detail: ...", "hold",
    // "close".
    std::vector<std::string> calls;
    bool open = false;
    bool visible = false;
    std::string status, detail;

    void Open(bool show) override {
        open = true;
        visible = show;
        calls.push_back(show ? "open shown" : "open hidden");
    }
    void SetStatus(const std::string& text) override {
        status = text;
        calls.push_back("status: " + text);
    }
    void SetDetail(const std::string& text) override {
        detail = text;
        calls.push_back("detail: " + text);
    }
    void Hold() override { calls.push_back("hold"); }
    void Close() override {
        open = false;
        calls.push_back("close");
    }
};

class FakeScanTimer final : public IScanTimer {
  public:
    bool running = false;
    int interval = 0;
    std::vector<std::string> calls;
    void Start(int ms) override {
        running = true;
        interval = ms;
        calls.push_back("start " + std::to_string(ms));
    }
    void Stop() override {
        running = false;
        calls.push_back("stop");
    }
    bool Running() const override { return running; }
    int IntervalMs() const override { return interval; }
};

class FakeScanIndicators final : public IScanIndicators {
  public:
    std::vector<std::string> statuses;
    std::vector<IndicatorColour> colours;
    void SetScannerStatus(const std::string& text) override { statuses.push_back(text); }
    void SetScanIndicator(IndicatorColour colour) override { colours.push_back(colour); }
};

}  // namespace vantry::test
