/*
 * Turns the scanner's lists into text for the options page and passes its clicks on to the
 * scanner. RefillSignatures has to run before SelectSignature, whose index counts the kept lines.
 * Changes of status, log, list or labels are announced through the optional Changed hook.
 */
#include "guard/TrojansPage.h"

#include <cstdint>
#include <cstdio>

#include "guard/TrojanCheck.h"
#include "guard/TrojanTimer.h"

namespace vantry {

TTrojansPage::TTrojansPage(TTrojanCheck& mainScanner, IScanTimer& timer, Hooks hooks)
    : scanner_(mainScanner), timer_(timer), hooks_(std::move(hooks)) {}

void TTrojansPage::Changed() {
    if (hooks_.Changed)
        hooks_.Changed();
}

const std::vector<std::string>& TTrojansPage::Log() const {
    return scanner_.ScanLog();
}

void TTrojansPage::ScanNowClick() {
    status_ = "Scanning for trojans";
    Changed();
    if (!scanner_.Busy()) {
        const bool wasRunning = timer_.Running();
        timer_.Stop();
        // Put back also when the scan stops with an error.
        struct Restore {
            // The interval is read only at the restart, so the timer must keep it while stopped.
            IScanTimer& timer;
            bool running;
            ~Restore() {
                if (running)
                    timer.Start(timer.IntervalMs());
            }
        } restore{timer_, wasRunning};
        scanner_.Scan(true, true);
        status_ = "Scan complete.";
        Changed();
    }
    if (hooks_.ShowTrojansTab)
        hooks_.ShowTrojansTab();
}

bool TTrojansPage::ClearClick() {
    const bool ok = scanner_.ClearScanLog();
    Changed();
    return ok;
}

void TTrojansPage::RefillSignatures() {
    lines_.clear();
    names_.clear();
    for (const std::string& line : scanner_.Signatures()) {
        if (line.find('=') == std::string::npos)
            continue;
        // Both lists grow together, so one index fits both; skipped lines take no number.
        lines_.push_back(line);
        names_.push_back(SignatureName(line));
    }
    Changed();
}

void TTrojansPage::SelectSignature(int index) {
    // An index outside the list, such as -1, leaves the labels as they are.
    if (index < 0 || static_cast<std::size_t>(index) >= lines_.size())
        return;
    const std::string& line = lines_[static_cast<std::size_t>(index)];
    trojanName_ = SignatureName(line);
    char hex[16];
    // For "Foo=4096>50" this gives "1000h", and the threshold below becomes "50b".
    std::snprintf(hex, sizeof hex, "%xh", static_cast<std::uint32_t>(SignatureSize(line)));
    signatureText_ = hex;
    const auto gt = line.find('>');
    thresholdText_ = (gt == std::string::npos ? line : line.substr(gt + 1)) + "b";
    Changed();
}

}  // namespace vantry
