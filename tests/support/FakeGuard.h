#pragma once
// Fakes for the trojan scanner: a progress window, a scan timer and the indicators that record
// what they were told (the start-up keys and the shutdown: FakeStartupEntries.h).
#include <string>
#include <vector>

#include "guard/TrojanCheck.h"
#include "guard/TrojanTimer.h"
#include "support/FakeStartupEntries.h"

namespace vantry::test {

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

class FakeScanIndicator final : public IScanIndicator {
  public:
    std::vector<IndicatorColour> colours;
    void SetScanIndicator(IndicatorColour colour) override { colours.push_back(colour); }
};

}  // namespace vantry::test
