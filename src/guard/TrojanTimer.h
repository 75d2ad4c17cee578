#pragma once
// The background trojan scan: its timer and the tool bar's blinking "Trojan Scan" indicator. The
// settings switch it on and off (the main page's "Trojan Scanner:" text and the log lines go with
// applying the settings to the main window).
namespace vantry {

class TTrojanCheck;

// The main log's line and the "Trojan Scanner:" text when the settings are applied.
inline constexpr const char* kAutoScanActivated = "Auto Trojan scan is activated.";
inline constexpr const char* kAutoScanDisabled = "Auto Trojan scan has been disabled.";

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

// The tool bar's "Trojan Scan" panel.
class IScanIndicator {
  public:
    virtual ~IScanIndicator() = default;
    virtual void SetScanIndicator(IndicatorColour colour) = 0;
};

class TTrojanTimer {
  public:
    TTrojanTimer(IScanTimer& timer, IScanIndicator& indicator) : timer_(timer), indicator_(indicator) {}

    // After the start-up scan: runs when background scanning is on and the interval above 0.
    void StartAfterStartupScan(bool autoScan, int intervalSeconds);
    // Applying the settings, and after the options dialog opened from the View menu closes:
    // running at the interval when background scanning is on, stopped otherwise.
    void Apply(bool autoScan, int intervalSeconds);

    // One tick: the indicator blinks, then the main scanner scans hidden and without log unless
    // a question of a scan is still open.
    void TrojanTimerTimer(TTrojanCheck& mainScanner);

    IndicatorColour Colour() const { return colour_; }
    IScanTimer& Timer() { return timer_; }

  private:
    IScanTimer& timer_;
    IScanIndicator& indicator_;
    IndicatorColour colour_ = IndicatorColour::Initial;
};

}  // namespace vantry
