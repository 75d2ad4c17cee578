/*
 * Switches the periodic scan timer by the settings and, on each tick, flips the indicator before
 * starting a hidden scan if the scanner is free.
 */
#include "guard/TrojanTimer.h"

#include "guard/TrojanCheck.h"

namespace vantry {

void TTrojanTimer::StartAfterStartupScan(bool autoScan, int intervalSeconds) {
    if (autoScan && intervalSeconds > 0)
        timer_.Start(intervalSeconds * 1000);
}

void TTrojanTimer::Apply(bool autoScan, int intervalSeconds) {
    if (autoScan) {
        timer_.Start(intervalSeconds * 1000);
    } else {
        timer_.Stop();
    }
}

void TTrojanTimer::TrojanTimerTimer(TTrojanCheck& mainScanner) {
    // Initial is not Green, so the first tick shows Green.
    colour_ = colour_ == IndicatorColour::Green ? IndicatorColour::Black : IndicatorColour::Green;
    indicator_.SetScanIndicator(colour_);
    if (!mainScanner.Busy())
        mainScanner.Scan(false, false);
}

}  // namespace vantry
