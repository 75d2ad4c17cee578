#pragma once
// What the options dialog's "Trojans" page shows and does, without its widgets: the scan button,
// the scan log with its clear button, and the signature list with its three labels.
#include <functional>
#include <string>
#include <vector>

namespace vantry {

class IScanTimer;
class TTrojanCheck;

class TTrojansPage {
  public:
    struct Hooks {
        std::function<void()> ShowTrojansTab;  // bring the "Trojans" page to the front
        std::function<void()> Changed;         // status line, log or labels changed
    };

    // The main scanner and the background scan's timer; neither owned.
    TTrojansPage(TTrojanCheck& mainScanner, IScanTimer& timer, Hooks hooks);

    // "&Scan For Trojans Now": a scan with window and log unless one is still asking; the
    // timer is stopped meanwhile and put back as it was.
    void ScanNowClick();
    // "&Clear" under "Trojan Scan Log". False when the empty log cannot be written.
    bool ClearClick();

    // The dialog became active or its page changed while "Trojans" shows: the names of the
    // signature lines holding "=", in file order.
    void RefillSignatures();
    // An entry of that list selected (-1: none).
    void SelectSignature(int index);

    const std::string& Status() const { return status_; }
    const std::vector<std::string>& Log() const;
    const std::vector<std::string>& SignatureNames() const { return names_; }
    const std::string& TrojanName() const { return trojanName_; }        // "Trojan Name:"
    const std::string& SignatureText() const { return signatureText_; }  // "Signature:"
    const std::string& ThresholdText() const { return thresholdText_; }  // "Threshold:"

  private:
    void Changed();

    TTrojanCheck& scanner_;
    IScanTimer& timer_;
    Hooks hooks_;
    std::string status_;
    std::vector<std::string> lines_;  // the signature lines behind names_
    std::vector<std::string> names_;
    std::string trojanName_ = "None";
    std::string signatureText_ = "NA";
    std::string thresholdText_ = "NA";
};

}  // namespace vantry
