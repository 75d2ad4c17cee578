/*
 * Puts changes from the options dialog into force as they are made and can take them back. A
 * session runs from Open through any number of Change calls to Closed, which restores the
 * remembered values unless OkClick or EnterAccept set the accepted flag in between. TellMain works
 * apart from the session: it turns the live options into hook calls, status texts and log lines,
 * and may itself switch an option off.
 */
#include "policy/Options.h"

#include "platform/Log.h"
#include "policy/IPFilter.h"
#include "policy/ProgramTrigger.h"

namespace vantry {

const char* AutoTraceWhoisText(bool whois, bool traceRoute) {
    if (whois && traceRoute)
        return "Both";
    if (whois)
        return "Whois Only";
    if (traceRoute)
        return "Trace Only";
    return "Disabled";
}

void TellMain(LiveSettings& live, const MainTargets& t) {
    const auto indicator = [&](Indicator which, const std::string& text) {
        if (t.SetIndicator)
            t.SetIndicator(which, text);
    };
    if (t.ApplyNetBus) {
        t.ApplyNetBus();
    } else if (live.Options().NetBusNetScan) {
        // A missing start hook counts as success; only a hook that returns false leads to the
        // branch that switches the check off.
        if (!t.StartNetBus || t.StartNetBus()) {
            t.Log.Line("NetBus network connectivity check enabled.");
        } else {
            if (t.StopNetBus)
                t.StopNetBus();
            t.Log.Line("Unable to start NetBus listening socket, TCP/IP installed?");
            // The option is changed through SetOptions rather than only in the display, so
            // listeners follow and the next SaveOptions stores it as off.
            OptionValues o = live.Options();
            o.NetBusNetScan = false;
            live.SetOptions(o);
        }
    } else {
        if (t.StopNetBus)
            t.StopNetBus();
        t.Log.Line("NetBus network connectivity check disabled.");
    }

    const OptionValues& o = live.Options();
    indicator(Indicator::AutoTraceWhois, AutoTraceWhoisText(o.Whois, o.TraceRoute));

    if (t.ApplyTrojanScan) {
        t.ApplyTrojanScan(o.AutoScan, o.Interval);
    } else if (o.AutoScan) {
        indicator(Indicator::TrojanScanner, "Active");
        t.Log.Line("Auto Trojan scan is activated.");
    } else {
        indicator(Indicator::TrojanScanner, "Disabled");
        t.Log.Line("Auto Trojan scan has been disabled.");
    }

    indicator(Indicator::NetStatus, o.NetStatEnabled ? "Active" : "Disabled");
    t.Log.Line(o.NetStatEnabled ? "Trojan listening ports have been activated."
                                : "Trojan listening ports have been disabled.");
}

void TOptionsSession::Open() {
    accepted_ = false;
    open_ = true;
    // The two lists are remembered separately because they are not part of OptionValues.
    remembered_ = live_.Options();
    rememberedPrograms_ = programs_.Paths;
    rememberedFilters_ = filters_.Patterns;
}

void TOptionsSession::Change(const std::function<void(OptionValues&)>& edit) {
    OptionValues next = live_.Options();
    edit(next);
    // Has to be worked out before SetOptions, after which the live value equals the new one and no
    // change would show.
    const bool launchChanged = next.Launch != live_.Options().Launch;
    live_.SetOptions(next);
    // After one failure launchEnabled_ stays false, Open included, and the hook is not called
    // again by this session. The Launch option itself keeps the value just set.
    if (launchChanged && launchEnabled_ && hooks_.SetRunAtStartup && !hooks_.SetRunAtStartup(next.Launch))
        launchEnabled_ = false;
}

void TOptionsSession::OkClick() {
    accepted_ = true;
    if (hooks_.TellMain)
        hooks_.TellMain();
    if (hooks_.SetRefreshInterval)
        hooks_.SetRefreshInterval(live_.Options().Refresh);
}

void TOptionsSession::EnterAccept() {
    accepted_ = true;
    if (hooks_.SetRefreshInterval)
        hooks_.SetRefreshInterval(live_.Options().Refresh);
}

// A field not copied here survives a cancel: with Idle changed from 10 to 20 and Interval from 60
// to 90, the result has Idle 10 and Interval 90. A new option that cancelling should undo needs
// its line here.
OptionValues TOptionsSession::CancelValues() const {
    OptionValues o = live_.Options();
    const OptionValues& r = remembered_;
    o.Whois = r.Whois;
    o.TraceRoute = r.TraceRoute;
    o.IPC = r.IPC;
    o.Quake = r.Quake;
    o.IPFilter = r.IPFilter;
    o.Refresh = r.Refresh;
    o.Count = r.Count;
    o.Idle = r.Idle;
    o.MaxNumber = r.MaxNumber;
    o.Siren = r.Siren;
    o.Popup = r.Popup;
    o.Notify = r.Notify;
    o.Launch = r.Launch;
    o.SoundFile = r.SoundFile;
    o.WhoisServer = r.WhoisServer;
    return o;
}

void TOptionsSession::Closed() {
    // Without this test a second call would put the old values back over changes made since the
    // dialog closed.
    if (!open_)
        return;
    open_ = false;
    if (accepted_)
        return;
    const OptionValues back = CancelValues();
    // Goes through Change, not SetOptions directly, so that a Launch switched in the dialog is
    // also applied again at startup registration. Listeners run here, before the two lists are
    // restored.
    Change([&back](OptionValues& o) { o = back; });
    programs_.Paths = rememberedPrograms_;
    filters_.Patterns = rememberedFilters_;
}

}  // namespace vantry
