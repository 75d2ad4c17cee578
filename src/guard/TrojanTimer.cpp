#include "guard/TrojanTimer.h"

#include "guard/TrojanCheck.h"
#include "platform/Log.h"

namespace vantry {

TTrojanTimer::TTrojanTimer(IScanTimer& timer, IScanIndicators& indicators, ILog& log)
    : timer_(timer), indicators_(indicators), log_(log) {
    indicators_.SetScannerStatus("Active");
}

void TTrojanTimer::StartAfterStartupScan(bool autoScan, int intervalSeconds) {
    if (autoScan && intervalSeconds > 0)
        timer_.Start(intervalSeconds * 1000);
}

void TTrojanTimer::Apply(bool autoScan, int intervalSeconds) {
    if (autoScan) {
        timer_.Start(intervalSeconds * 1000);
        indicators_.SetScannerStatus("Active");
        log_.Line("Auto Trojan scan is activated.");
    } else {
        timer_.Stop();
        indicators_.SetScannerStatus("Disabled");
        log_.Line("Auto Trojan scan has been disabled.");
    }
}

void TTrojanTimer::AfterOptionsDialog(bool autoScan, int intervalSeconds) {
    if (autoScan) {
        timer_.Start(intervalSeconds * 1000);
    } else {
        timer_.Stop();
    }
}

void TTrojanTimer::TrojanTimerTimer(TTrojanCheck& mainScanner) {
    colour_ = colour_ == IndicatorColour::Green ? IndicatorColour::Black : IndicatorColour::Green;
    indicators_.SetScanIndicator(colour_);
    if (!mainScanner.Busy())
        mainScanner.Scan(false, false);
}

}  // namespace vantry
