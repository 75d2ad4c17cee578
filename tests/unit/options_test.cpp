// The options dialog's logic: TellMain's steps, lines and status texts; the remembered values
// and what closing without OK puts back (with side effects), the refresh interval on accepting.
#include <gtest/gtest.h>

#include <map>

#include "policy/IPFilter.h"
#include "policy/LiveSettings.h"
#include "policy/Options.h"
#include "policy/ProgramTrigger.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Checks how TellMain carries the option values out to the main program, and how an options
// session keeps or undoes changes. The base fixture fills the targets' hooks with recorders, so a
// run leaves an ordered call list, log lines and the last text of each indicator to compare. The
// derived fixture adds a session with recording hooks; its tests mostly go through Open, Change,
// an optional accept and Closed. Both work on one LiveSettings, so a change made in a session is
// visible there at once.
class OptionsTest : public ::testing::Test {
  protected:
    OptionsTest() {
        targets.StartNetBus = [this] {
            calls.push_back("start netbus");
            return netBusStarts;
        };
        targets.StopNetBus = [this] { calls.push_back("stop netbus"); };
        // The call list notes only that some indicator was set; which one and with what text is
        // found in the map, where a later text replaces an earlier one.
        targets.SetIndicator = [this](Indicator i, const std::string& text) {
            indicators[i] = text;
            calls.push_back("indicator");
        };
    }
    // Edits a copy and hands the whole set back, so fields the edit leaves alone keep their
    // current values.
    void Set(const std::function<void(OptionValues&)>& edit) {
        OptionValues o = live.Options();
        edit(o);
        live.SetOptions(o);
    }

    SettingsStore store{"/nonexistent/vantry-options-test.ini"};  // nothing here is saved
    // Built from store, so it must stay declared below it: members are initialised in declaration
    // order.
    LiveSettings live{store};
    FakeLog log;
    // Read when the start hook runs, not when it is installed, so a test may change it any time
    // before TellMain.
    bool netBusStarts = true;
    std::vector<std::string> calls;
    std::map<Indicator, std::string> indicators;
    MainTargets targets{log};
};

TEST_F(OptionsTest, TellMainRunsItsStepsInOrderWithTheirLines) {
    TellMain(live, targets);  // the defaults: everything on
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NetBus network connectivity check enabled.",
                                                   "Auto Trojan scan is activated.",
                                                   "Trojan listening ports have been activated."}));
    // Four calls against three log lines: the trace and whois step sets its indicator without
    // logging.
    EXPECT_EQ(calls, (std::vector<std::string>{"start netbus", "indicator", "indicator", "indicator"}));
    EXPECT_EQ(indicators[Indicator::AutoTraceWhois], "Both");
    EXPECT_EQ(indicators[Indicator::TrojanScanner], "Active");
    EXPECT_EQ(indicators[Indicator::NetStatus], "Active");

    // The indicator map is not cleared, so the second run has to overwrite the texts of the first.
    log.lines.clear();
    calls.clear();
    Set([](OptionValues& o) {
        o.NetBusNetScan = false;
        o.AutoScan = false;
        o.NetStatEnabled = false;
        // TraceRoute stays on, which is why the text becomes "Trace Only" and not "Disabled".
        o.Whois = false;
    });
    TellMain(live, targets);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"NetBus network connectivity check disabled.",
                                                   "Auto Trojan scan has been disabled.",
                                                   "Trojan listening ports have been disabled."}));
    EXPECT_EQ(calls.front(), "stop netbus");
    EXPECT_EQ(indicators[Indicator::AutoTraceWhois], "Trace Only");
    EXPECT_EQ(indicators[Indicator::TrojanScanner], "Disabled");
    EXPECT_EQ(indicators[Indicator::NetStatus], "Disabled");
}

TEST_F(OptionsTest, TheScannersOwnStepTakesTheThirdPlaceWhole) {
    targets.ApplyTrojanScan = [this](bool on, int seconds) {
        // The bool is turned into a number, so on with an Interval of 120 reads "scanner 1 120".
        calls.push_back("scanner " + std::to_string(on) + " " + std::to_string(seconds));
        log.Line("from the scanner");
    };
    Set([](OptionValues& o) { o.Interval = 120; });
    TellMain(live, targets);
    EXPECT_EQ(calls, (std::vector<std::string>{"start netbus", "indicator", "scanner 1 120", "indicator"}));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"NetBus network connectivity check enabled.", "from the scanner",
                                        "Trojan listening ports have been activated."}));
    // Asked with count, because operator[] would create the very entry that must be missing. With
    // its own step set, TellMain leaves both the scan line and this indicator to that step.
    EXPECT_EQ(indicators.count(Indicator::TrojanScanner), 0u);
}

TEST_F(OptionsTest, TheDecoysOwnStepTakesTheFirstPlaceWhole) {
    targets.ApplyNetBus = [this] { calls.push_back("decoy"); };
    TellMain(live, targets);
    EXPECT_EQ(calls.front(), "decoy");
    // The scan line comes first because the NetBus line is dropped together with the start call.
    EXPECT_EQ(log.lines.front(), "Auto Trojan scan is activated.");
}

TEST_F(OptionsTest, AutoTraceWhoisTexts) {
    // Whois is the first argument and trace the second. The texts are C strings, so STREQ compares
    // characters where EXPECT_EQ would compare pointers.
    EXPECT_STREQ(AutoTraceWhoisText(true, true), "Both");
    EXPECT_STREQ(AutoTraceWhoisText(true, false), "Whois Only");
    EXPECT_STREQ(AutoTraceWhoisText(false, true), "Trace Only");
    EXPECT_STREQ(AutoTraceWhoisText(false, false), "Disabled");
}

TEST_F(OptionsTest, ANetBusListenerThatCannotStartIsStoppedAndUnticked) {
    netBusStarts = false;
    TellMain(live, targets);
    EXPECT_EQ(log.lines.front(), "Unable to start NetBus listening socket, TCP/IP installed?");
    // Only the first two calls matter here; the indicator calls of the later steps follow them.
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 2)),
              (std::vector<std::string>{"start netbus", "stop netbus"}));
    // TellMain writes the failure back into the live options, and that sends the next run down the
    // disabled branch although the start hook would still fail.
    EXPECT_FALSE(live.Options().NetBusNetScan);
    // Stays unticked: the next activation does not try again.
    log.lines.clear();
    TellMain(live, targets);
    EXPECT_EQ(log.lines.front(), "NetBus network connectivity check disabled.");
}

// Adds a session whose hooks only record: start-up values are collected and answered with
// launchWorks, TellMain runs are counted, and refresh intervals are kept in order.
class SessionTest : public OptionsTest {
  protected:
    SessionTest()
        : session(live, programs, filters,
                  OptionsHooks{[this](bool on) {
                                   launches.push_back(on);
                                   return launchWorks;
                               },
                               [this] { ++tellMains; }, [this](int ms) { intervals.push_back(ms); }}) {}

    TProgramList programs;
    TIPFilterList filters;
    std::vector<bool> launches;
    bool launchWorks = true;
    int tellMains = 0;
    std::vector<int> intervals;
    // Declared last because its constructor is given the lists above, which must already be built.
    TOptionsSession session;
};

TEST_F(SessionTest, IdleFiveIsInForceWhileOpenAndTheOldValueIsBackAfterCancel) {
    // Taken once and kept as a reference, so both the 5 and the restored 10 must show through the
    // same object without fetching it again.
    const KickSettings& kick = live.Kick();  // what the engine reads at each tick
    session.Open();
    session.Change([](OptionValues& o) { o.Idle = 5; });
    EXPECT_EQ(kick.Idle, 5);
    session.Closed();
    EXPECT_EQ(kick.Idle, 10);
    EXPECT_FALSE(session.Accepted());
    EXPECT_TRUE(intervals.empty());
    EXPECT_EQ(tellMains, 0);
}

TEST_F(SessionTest, CancelPutsBackTheRememberedValuesAndTheListsButNotTheOthers) {
    programs.Paths = {"/USR/BIN/A"};
    filters.Patterns = {"10.*"};
    session.Open();
    // The restored fields are moved off their defaults, otherwise a value that was never put back
    // would pass unnoticed.
    session.Change([](OptionValues& o) {
        o.Whois = o.TraceRoute = o.Siren = o.Popup = o.Launch = false;
        o.IPC = o.Quake = o.IPFilter = true;
        o.Refresh = 5000;
        o.Count = 7;
        o.Idle = 0;
        o.MaxNumber = 3;
        o.SoundFile = "/x.wav";
        o.WhoisServer = "whois.example";
        // These keep what was changed.
        o.AutoScan = false;
        o.Interval = 300;
        o.RegCheck = false;
        o.NetBusNetScan = false;
        o.NetStatEnabled = false;
        o.NetStatDelay = 1000;
        o.Standard = false;
    });
    programs.Paths.clear();
    filters.Patterns.push_back("192.*");
    // The start-up value is applied during Change already, before the session closes.
    EXPECT_EQ(launches, std::vector<bool>{false});
    session.Closed();

    const OptionValues& o = live.Options();
    // Open ran while the defaults were in force, so a fresh OptionValues holds what must come
    // back.
    const OptionValues d;
    EXPECT_EQ(o.Whois, d.Whois);
    EXPECT_EQ(o.TraceRoute, d.TraceRoute);
    EXPECT_EQ(o.Siren, d.Siren);
    EXPECT_EQ(o.Popup, d.Popup);
    EXPECT_EQ(o.Launch, d.Launch);
    EXPECT_EQ(o.IPC, d.IPC);
    EXPECT_EQ(o.Quake, d.Quake);
    EXPECT_EQ(o.IPFilter, d.IPFilter);
    EXPECT_EQ(o.Refresh, d.Refresh);
    EXPECT_EQ(o.Count, d.Count);
    EXPECT_EQ(o.Idle, d.Idle);
    EXPECT_EQ(o.MaxNumber, d.MaxNumber);
    EXPECT_EQ(o.SoundFile, d.SoundFile);
    EXPECT_EQ(o.WhoisServer, d.WhoisServer);
    EXPECT_FALSE(o.AutoScan);
    EXPECT_EQ(o.Interval, 300);
    EXPECT_FALSE(o.RegCheck);
    EXPECT_FALSE(o.NetBusNetScan);
    EXPECT_FALSE(o.NetStatEnabled);
    EXPECT_EQ(o.NetStatDelay, 1000);
    EXPECT_FALSE(o.Standard);
    // The start-up value was applied anew as the box went back.
    EXPECT_EQ(launches, (std::vector<bool>{false, true}));
    // Both lists return to their state at Open: one had been emptied, the other had gained
    // "192.*".
    EXPECT_EQ(programs.Paths, std::vector<std::string>{"/USR/BIN/A"});
    EXPECT_EQ(filters.Patterns, std::vector<std::string>{"10.*"});
}

TEST_F(SessionTest, OkRunsTellMainAndTakesTheRefreshIntervalEnterOnlyTheInterval) {
    session.Open();
    session.Change([](OptionValues& o) { o.Refresh = 2500; });
    EXPECT_TRUE(intervals.empty()) << "the interval waits for an accepting close";
    session.OkClick();
    session.Closed();
    EXPECT_EQ(intervals, std::vector<int>{2500});
    EXPECT_EQ(tellMains, 1);
    EXPECT_EQ(live.Options().Refresh, 2500);

    session.Open();
    // Opening again clears the acceptance left by the earlier OK.
    EXPECT_FALSE(session.Accepted());
    session.Change([](OptionValues& o) {
        o.IPC = true;
        o.Refresh = 4000;
    });
    session.EnterAccept();
    session.Closed();
    // Each accepting close adds its own interval, 2500 and then 4000, while the TellMain count
    // stays at 1 because Enter does not run it.
    EXPECT_EQ(intervals, (std::vector<int>{2500, 4000}));
    EXPECT_EQ(tellMains, 1);
    EXPECT_TRUE(live.Options().IPC);
}

TEST_F(SessionTest, ClosingWhatWasNeverOpenedPutsNothingBack) {
    session.Change([](OptionValues& o) { o.Idle = 5; });
    // Without an Open there are no remembered values, so the 5 stays.
    session.Closed();
    EXPECT_EQ(live.Options().Idle, 5);
    session.Open();
    session.Closed();
    // The first close used up the remembered values. Were they still held, the second close would
    // put Idle back to the 5 in force at Open.
    session.Change([](OptionValues& o) { o.Idle = 7; });
    session.Closed();  // a second close of the same opening
    EXPECT_EQ(live.Options().Idle, 7);
}

TEST_F(SessionTest, AStartUpValueThatCannotBeWrittenDisablesTheBoxForTheRun) {
    launchWorks = false;
    session.Open();
    session.Change([](OptionValues& o) { o.Launch = false; });
    EXPECT_FALSE(session.LaunchEnabled());
    // The refused write has switched the box off, so this change no longer reaches the hook and
    // launches keeps its single entry.
    session.Change([](OptionValues& o) { o.Launch = true; });
    EXPECT_EQ(launches, std::vector<bool>{false}) << "not tried again";
}

}  // namespace
}  // namespace vantry::test
