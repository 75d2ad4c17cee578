#pragma once
// The background trojan scan: its timer, the tool bar's blinking "Trojan Scan" indicator and the
// main page's "Trojan Scanner:" status text, as the settings switch it on and off.
#include <string>

namespace vantry {

class ILog;
class TTrojanCheck;

// The timer itself belongs to the window layer.
class IScanTimer {
  public:
    virtual ~IScanTimer() = default;
    virtual void Start(int intervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    virtual int IntervalMs() const = 0;
};

// The indicator's colour: it blinks between green and black, and starts as neither.
enum class IndicatorColour { Initial, Green, Black };

class IScanIndicators {
  public:
    virtual ~IScanIndicators() = default;
    // "Trojan Scanner:" on the main page: "Active" or "Disabled".
    virtual void SetScannerStatus(const std::string& text) = 0;
    // The tool bar's "Trojan Scan" panel.
    virtual void SetScanIndicator(IndicatorColour colour) = 0;
};

class TTrojanTimer {
  public:
    TTrojanTimer(IScanTimer& timer, IScanIndicators& indicators, ILog& log);

    // After the start-up scan: runs when background scanning is on and the interval above 0.
    void StartAfterStartupScan(bool autoScan, int intervalSeconds);
    // Applying the settings to the main window: timer, status text and a log line, every time.
    void Apply(bool autoScan, int intervalSeconds);
    // After the options dialog opened from the View menu closes: the timer only.
    void AfterOptionsDialog(bool autoScan, int intervalSeconds);

    // One tick: the indicator blinks, then the main scanner scans hidden and without log unless
    // a question of a scan is still open.
    void TrojanTimerTimer(TTrojanCheck& mainScanner);

    IndicatorColour Colour() const { return colour_; }
    IScanTimer& Timer() { return timer_; }

  private:
    IScanTimer& timer_;
    IScanIndicators& indicators_;
    ILog& log_;
    IndicatorColour colour_ = IndicatorColour::Initial;
};

}  // namespace vantry
