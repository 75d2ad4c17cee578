#pragma once
// What the options dialog does beyond showing controls: its values are the live settings
// (LiveSettings), so a change is in force the moment it is made; opening remembers the values
// that closing without OK puts back; TellMain applies a few settings to the main window.
#include <functional>
#include <string>
#include <vector>

#include "policy/LiveSettings.h"

namespace vantry {

class ILog;
class TIPFilterList;
class TProgramList;

// The "Main" page's three status lines.
enum class Indicator { TrojanScanner, NetStatus, AutoTraceWhois };

// "Both", "Whois Only", "Trace Only" or "Disabled".
const char* AutoTraceWhoisText(bool whois, bool traceRoute);

// What TellMain drives. Empty hooks are parts this build does not have: they count as done.
struct MainTargets {
    ILog& Log;
    // The NetBus check's step whole (listener, log line, unticking), where the decoy is;
    // otherwise the two hooks below and the lines here.
    std::function<void()> ApplyNetBus{};
    std::function<bool()> StartNetBus{};  // the decoy listener; false when it cannot listen
    std::function<void()> StopNetBus{};
    // The background trojan scan's step whole (timer, "Trojan Scanner:" text, log line), where the
    // scanner is; without it only the text and the line.
    std::function<void(bool autoScan, int seconds)> ApplyTrojanScan{};
    std::function<void(Indicator, const std::string&)> SetIndicator{};
};

// In this order, each step logged: the NetBus check (unticked when the listener cannot start),
// the "AutoTrace/Whois:" text, the background trojan scan, the net status.
void TellMain(LiveSettings& live, const MainTargets& targets);

struct OptionsHooks {
    // "Launch Vantry on startup" changed: false when it could not be applied; the box is then
    // disabled for the rest of the run.
    std::function<bool(bool on)> SetRunAtStartup{};
    std::function<void()> TellMain{};
    std::function<void(int ms)> SetRefreshInterval{};
};

class TOptionsSession {
  public:
    TOptionsSession(LiveSettings& live, TProgramList& programs, TIPFilterList& filters, OptionsHooks hooks)
        : live_(live), programs_(programs), filters_(filters), hooks_(std::move(hooks)) {}

    // The dialog opens: the accepted flag is cleared and the remembered values taken.
    void Open();
    // A control changed: the value is in force at once, and a changed "Launch" is applied.
    void Change(const std::function<void(OptionValues&)>& edit);

    // "OK": accepted, TellMain, the refresh interval.
    void OkClick();
    // Enter in a spin field or the sound file field: accepted, the refresh interval (TellMain
    // follows with the main window's next activation).
    void EnterAccept();
    // The dialog has closed. Without the accepted flag the remembered values come back, each
    // with its side effects, and both lists as they were; the trojan scan, NetBus and net status
    // controls and the sound choice keep what was changed.
    void Closed();

    // The values closing without OK puts back: the current ones with the remembered replaced.
    OptionValues CancelValues() const;

    bool Accepted() const { return accepted_; }
    bool LaunchEnabled() const { return launchEnabled_; }

  private:
    LiveSettings& live_;
    TProgramList& programs_;
    TIPFilterList& filters_;
    OptionsHooks hooks_;
    bool accepted_ = false;
    bool open_ = false;  // between Open and Closed: only then is there anything to put back
    bool launchEnabled_ = true;
    OptionValues remembered_;
    std::vector<std::string> rememberedPrograms_, rememberedFilters_;
};

}  // namespace vantry
