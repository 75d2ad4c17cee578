// The program object without a window: the order of a start (what the last run kept is read,
// the first activation ticks before the timer runs), the end of a run (history written once,
// the close question, a history that cannot be written), the diagnostic stop (no history, but the
// mode and the disconnect list kept), and what happens to commands while the program is busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Diagnostic.h"
#include "core/HistoryRecord.h"
#include "core/Server.h"
#include "monitor/Monitor.h"
#include "platform/AdminShare.h"
#include "platform/AgentStream.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakeNetTools.h"
#include "support/FakeNotifier.h"
#include "support/FakeRunningPrograms.h"
#include "support/FakeSecurityLog.h"
#include "support/FakeSound.h"
#include "support/FakeStateWake.h"
#include "support/FakeSystemLog.h"
#include "support/FakeView.h"
#include "support/GatedSource.h"
#include "support/ProgramFiles.h"
#include "support/TestUtil.h"

namespace vantry::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Loopback address in text form. The fakes use it as the client's name, and the history, the
// journal and the notifications are checked against the same string.
constexpr const char* kClient = "127.0.0.5";

// Records what the monitor does with it, and how many shares had been listed by then.
class FakeTimer final : public IRefreshTimer {
  public:
    // Only a reference is kept, so the source must outlive the timer; the fixture declares the
    // source first.
    explicit FakeTimer(const FakeNetSource& source) : source_(source) {}
    void Start(int ms) override {
        active = true;
        interval = ms;
        // Takes the number of listings at the moment of the start: 1 shows that the first tick
        // came before the timer, 0 would show a timer started too early.
        listingsAtStart = source_.CallCount("SharesInit");
    }
    void Stop() override {
        active = false;
        ++stops;
    }
    // Changes the interval without starting anything, so a test can see the options set 5000 while
    // the timer is still off.
    void SetInterval(int ms) override { interval = ms; }
    bool Active() const override { return active; }

    // Public so that a test can make the timer look stopped without going through the monitor.
    bool active = false;
    int interval = 0;
    int stops = 0;
    // Empty until Start is called, which tells a timer that never ran from one started before any
    // listing.
    std::optional<int> listingsAtStart;

  private:
    const FakeNetSource& source_;
};

// Accepts every computer and keeps the names it was asked for, so a test can see which computers
// were checked and clear the list between two runs.
class FakeAdmin final : public IAdminShare {
  public:
    std::vector<std::string> checked;
    int Connect(const std::string& name, const std::string&) override {
        checked.push_back(name);
        return adminerr::kOk;
    }
};

// An agent that answers each request with "0" at once. The waiting itself is played by the
// pending-events hook a test sets on the stream.
class AnsweringStream final : public TAgentStream {
  public:
    std::string Request(std::string_view) override { return "0"; }
    bool Reopen() override { return true; }
};

// Sets an environment variable for one test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv need not
        // stay valid once the variable changes.
        if (const char* old = getenv(name))
            old_ = old;
        // The last argument makes setenv replace a value that is already there.
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, perhaps after another test has set it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // The pointer is kept, not the text, so the name must outlive the object; a string literal
    // does.
    const char* name_;
    std::optional<std::string> old_;
};

std::string MakeTempFolder() {
    // mkdtemp writes the folder's real name over the six X characters in place, so the pattern has
    // to be a writable string. A failure gives back an empty string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantry-monitor-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Owns each fake the monitor is given by pointer or reference, and the folder its files go to.
// Most tests call Start, then Activate, then Tick as often as needed, and read the results from
// the fakes. The fakes outlive a single monitor, so a test that runs the program twice must clear
// their records between the runs.
class MonitorTest : public testing::Test {
  protected:
    MonitorTest() {
        // Written before the test body runs: a test that needs other settings overwrites the file
        // before Start, and one that plays a first start removes it.
        WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
    }
    ~MonitorTest() override {
        // The monitor still writes its settings and lists while it is destroyed, so it has to go
        // before the folder does.
        monitor.reset();
        // With an error code a failed removal is ignored; the throwing form could end the test
        // program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // Start reads it. Binary mode keeps the "\r\n" ends as they are given.
    void WriteSettings(const std::string& text) { std::ofstream(settings, std::ios::binary) << text; }
    std::string Data(const std::string& name) const { return root + "/" + name; }

    // A run up to its first activation, as the program starts one; watch: this computer is
    // watched when the history brings no computer.
    void Start(bool watch = true) {
        // Destroys the monitor of an earlier run first. What it saves on the way out must be in
        // the files before the new one reads them, and assigning the new one alone would build it
        // before the old one is gone.
        monitor.reset();
        MonitorFacilities f{clock, dispatcher, sound};
        // The monitor reads through the gate, not straight from the source, so a test can hold a
        // listing open while the program goes on.
        f.Source = &gate;
        f.Admin = &admin;
        f.ProgramDir = root;
        f.SettingsFile = settings;
        f.SystemLog = &systemLog;
        f.Security = &security;
        f.Window.View = &view;
        f.Window.App = &app;
        f.Window.Box = &box;
        f.Window.Log = &log;
        f.Window.Timer = &timer;
        f.Window.Notifier = &notifier;
        f.Listener = &decoyPort;
        f.Window.RestoreWindow = [this] { ++restored; };
        f.RunningPrograms = runningPrograms;
        f.Window.ServerList.Show = [this](const std::vector<ServerListRow>& rows) { serverRows = rows; };
        f.StateWake = &stateWake;
        // Handed over as a function, so a test that changes the string is noticed by the next
        // tick.
        f.StateFolder = [this] { return stateFolder; };
        monitor = std::make_unique<Monitor>(std::move(f));
        monitor->Create();
        // Runs after Create, which reads the history: a computer found there is kept and no second
        // one is added. The empty name stands for this computer.
        if (watch && monitor->Model().ServerList == nullptr)
            monitor->Model().AddComputer("", "", false);
        monitor->LoadOptions();
    }
    // The tick's reads are awaited each time.
    void Activate() {
        // The order is that of the program: the first tick is begun, its reads are waited for, and
        // only then is the activation reported as done. Tests that look at the timer or the
        // captions rely on all three.
        monitor->FirstActivation();
        monitor->Cycle().Settle();
        monitor->ActivationDone();
    }
    // One second of program time and one complete refresh. Without the Settle the checks that
    // follow would race with the reads.
    void Tick() {
        clock.AdvanceSeconds(1);
        monitor->TimerTick();
        monitor->Cycle().Settle();
    }
    // Reads the file from disk each time, so it shows what was really written; an empty file gives
    // no records.
    std::vector<HistoryRecord> History() const { return HistoryRecordsOf(ReadFile(Data("Tree.dat"))); }

    // Must stay the first data member: the settings path and the configuration folder below are
    // built from it in the order of declaration.
    std::string root = MakeTempFolder();
    std::string settings = root + "/Vantry25.ini";
    // SetRunAtStartup writes below the configuration folder: this test's own.
    ScopedEnv config{"XDG_CONFIG_HOME", root + "/config"};
    // Declared before the gate and the timer, since both are constructed from it.
    FakeNetSource source;
    GatedSource gate{source};  // open unless a test closes it
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    FakeView view;
    FakeAppControl app;
    FakeMessageBox box;
    FakeLog log;
    FakeNotifier notifier;
    FakeTcpListener decoyPort;
    FakeTimer timer{source};
    FakeAdmin admin;
    FakeStateWake stateWake;
    std::string stateFolder = "/run/samba/msg.lock";
    FakeSystemLog systemLog;
    FakeSecurityLog security;
    int restored = 0;
    std::vector<ServerListRow> serverRows;
    IRunningPrograms* runningPrograms = nullptr;  // null: /proc
    // Declared last, after everything it points to, so that the fakes are still there whenever it
    // is destroyed.
    std::unique_ptr<Monitor> monitor;
};

// ---------------------------------------------------------------------------------------------
// The start of a run

TEST_F(MonitorTest, TheServersStateWakesTheRefreshWhileTheTimerRuns) {
    Start();
    EXPECT_TRUE(stateWake.watched.empty()) << "nothing watched before the first tick";
    monitor->StateChanged();
    EXPECT_EQ(source.CallCount("SharesInit"), 0) << "no tick before the first activation";
    Activate();
    EXPECT_THAT(stateWake.watched, ElementsAre("/run/samba/msg.lock"));
    // The count so far is the base for the sums below, so the test does not depend on how many
    // listings the start needed.
    const int ticks = source.CallCount("SharesInit");
    ASSERT_TRUE(stateWake.Fire());
    ASSERT_TRUE(monitor->Cycle().Settle());
    EXPECT_EQ(source.CallCount("SharesInit"), ticks + 1) << "a tick as the timer's";

    // The folder the source names is followed; the same one is not watched again.
    Tick();
    stateFolder = "/elsewhere/msg.lock";
    // This tick finds the changed folder and moves the watch. The tick before it found the same
    // folder and added nothing, hence two entries in the list and not three.
    Tick();
    EXPECT_THAT(stateWake.watched, ElementsAre("/run/samba/msg.lock", "/elsewhere/msg.lock"));

    timer.active = false;  // stopped (a diagnostic stop, the end of the run)
    stateWake.Fire();
    ASSERT_TRUE(monitor->Cycle().Settle());
    // One listing from the first wake-up and two from the Tick calls make three; the wake-up with
    // the timer stopped adds none.
    EXPECT_EQ(source.CallCount("SharesInit"), ticks + 3);
    timer.active = true;
    // The timer is marked active again first, so the end that follows is that of a running
    // program.
    monitor->SessionEnds();
    ASSERT_TRUE(monitor->EndRun());
    // The end gives the watch an empty path in place of the folder, after which a change has
    // nothing to wake.
    EXPECT_EQ(stateWake.watched.back(), "") << "nothing watched once the run ended";
    EXPECT_FALSE(stateWake.Fire());
}

// Two runs over the same folder. The first leaves a history, a mode and a list; the second is
// taken only as far as LoadOptions, so all it shows must come from the files.
TEST_F(MonitorTest, CreationReadsWhatTheLastRunKeptAndLeavesTheTimerOff) {
    // An earlier run: this computer and a named one watched, a client seen, the mode and the
    // list changed.
    WriteSettings(std::string(kQuietSettings) + "Refresh=5000\r\n");
    source.Connect("docs", kClient, "alice");
    Start();
    monitor->Model().AddComputer("\\\\PC2", "", false);
    Activate();
    monitor->Engine().SetDisconnectMode(DisconnectMode::KickList);
    monitor->KickList().Entries = {{"PC9", "10.0.0.9"}};
    monitor->SessionEnds();
    ASSERT_TRUE(monitor->EndRun());
    // Destroys the first run before the fakes are cleared, so that nothing it does on the way out
    // is counted for the second.
    monitor.reset();
    // The client is gone from the source before the second run, so it can appear there only as a
    // former user out of the history.
    source.Disconnect(kClient);
    admin.checked.clear();
    source.calls.clear();
    timer.interval = 0;

    // False, so that the fixture adds no computer itself: both must come from the history.
    Start(false);

    EXPECT_EQ(monitor->Engine().Mode(), DisconnectMode::KickList);
    EXPECT_EQ(monitor->KickList().Entries, (std::vector<KickEntry>{{"PC9", "10.0.0.9"}}));
    // The client of the first run was written with its end, so it returns as one former user and
    // no current one.
    EXPECT_EQ(monitor->Model().FormerUserCount, 1);
    EXPECT_EQ(monitor->Model().CurrentUserCount(), 0);
    std::vector<std::string> computers;
    ForEachNode(monitor->Model().ServerList, [&](const ServerNodeT& n) {
        computers.push_back(n.Name);
        // The computers count as online right after the check, before any tick has listed their
        // shares.
        EXPECT_TRUE(n.Online) << n.Name;
    });
    EXPECT_THAT(computers, testing::UnorderedElementsAre("", "\\\\PC2"));
    EXPECT_THAT(admin.checked, testing::Contains("\\\\PC2")) << "each computer of the history is checked";
    EXPECT_EQ(serverRows.size(), 2u) << "and the Shares page lists them";
    EXPECT_THAT(view.statusPanels[1], testing::Contains("Number of current users: 0"));
    // Still set because Create and LoadOptions make no tick; the first activation is what clears
    // it.
    EXPECT_TRUE(monitor->Cycle().FirstPoll);
    EXPECT_FALSE(monitor->Activated());
    EXPECT_FALSE(timer.active);
    EXPECT_EQ(timer.interval, 5000) << "the options set the interval";
    // Reading the connections of a share belongs to a tick, so this call in the list would betray
    // one made too early.
    EXPECT_THAT(source.calls, testing::Not(testing::Contains("ConnectionsInit docs"))) << "no tick yet";
}

TEST_F(MonitorTest, TheFirstActivationTicksOnceThenStartsTheTimer) {
    WriteSettings(std::string(kQuietSettings) + "Refresh=3000\r\n");
    source.Connect("docs", kClient, "alice");
    Start();

    Activate();

    EXPECT_TRUE(monitor->Activated());
    EXPECT_FALSE(monitor->Cycle().FirstPoll);
    EXPECT_EQ(monitor->Model().CurrentUserCount(), 1);
    ASSERT_TRUE(timer.active);
    EXPECT_EQ(timer.interval, 3000);
    // Exactly one listing had been made when Start was called: none would mean the timer came
    // first, two that the activation ticked twice.
    EXPECT_EQ(timer.listingsAtStart, 1) << "the tick came first";
    EXPECT_THAT(view.captions.back(), HasSubstr("1 share connection(s)"));
    EXPECT_THAT(log.lines, IsEmpty()) << "a computer is watched: no hint";
}

// Covers the hint for a program that watches nothing, and the keeping of log lines while no log is
// attached.
TEST_F(MonitorTest, WithoutAComputerEveryActivationGivesTheHintAndLogLinesWaitForTheLog) {
    Start(false);
    monitor->Log().Line("early");
    Activate();
    // Called once more without a tick: the hint belongs to each activation and not just to the
    // first, so it stands in the log twice.
    monitor->ActivationDone();
    EXPECT_THAT(log.lines, ElementsAre("early", kAddComputerHint, kAddComputerHint));

    // Without a main log the lines wait; the log attached later gets them in order.
    monitor->DetachWindow();
    monitor->Log().Line("one");
    monitor->Log().Line("two");
    FakeLog later;
    WindowHooks hooks;
    // Only the log is set. The other hooks stay empty, so attaching must work with a window that
    // offers just one of them.
    hooks.Log = &later;
    monitor->AttachWindow(std::move(hooks));
    EXPECT_THAT(later.lines, ElementsAre("one", "two"));
}

TEST_F(MonitorTest, AStartWithoutASettingsFileSaysOnceWhatIsInForceAndWhereToChangeIt) {
    // The constructor wrote a settings file; without it the program takes the start for its first.
    std::filesystem::remove(settings);
    Start();
    const std::string line =
        "No settings file yet (" + settings +
        "): disconnect mode Disconnect All (every client is disconnected), idle clients "
        "disconnected after 10 minutes, at most 10 clients at once; change them under View > "
        "Disconnect... and View > Options... (\"Disconnect\" page)";
    EXPECT_THAT(log.lines, Contains(line));
    // The line is built from the values alone, so the other wordings can be checked without a run:
    // an idle limit of 0 reads "no idle limit" and a maximum of 0 "no maximum".
    EXPECT_EQ(
        FirstStartLine(DisconnectMode::KickNobody, 0, 0, "/s.ini"),
        "No settings file yet (/s.ini): disconnect mode OFF, no idle limit, no maximum; change them under "
        "View > Disconnect... and View > Options... (\"Disconnect\" page)");
    // Ends the run, so that the second Start finds a settings file and has no reason to repeat the
    // line.
    monitor->Finish();

    log.lines.clear();
    Start();  // the run before wrote its settings
    EXPECT_THAT(log.lines, Not(Contains(line)));
}

// With no settings file the built-in mode applies, so a client present at the first tick is
// reported as new and then disconnected within that same tick.
TEST_F(MonitorTest, TheDefaultsDisconnectAClientAndTheJournalHearsOfBothEnds) {
    std::filesystem::remove(settings);
    source.Connect("docs", kClient, "alice");
    Start();
    Activate();
    const auto records = security.Records();
    // Exactly two records, in the order things happened: the connection first, then the
    // disconnection with the rule that caused it.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, SecurityEvent::NewConnection);
    EXPECT_EQ(records[0].Field("CLIENT"), kClient);
    EXPECT_EQ(records[0].Field("SHARE"), "docs");
    EXPECT_EQ(records[1].kind, SecurityEvent::Disconnection);
    EXPECT_EQ(records[1].Field("CLIENT"), kClient);
    EXPECT_EQ(records[1].Field("RULE"), "mode") << "Disconnect All, the mode of a first start";
}

// Walks through one run with several sources of notifications. The order of the steps matters,
// because the count in notifier.shown is never cleared and each check builds on the sum so far.
TEST_F(MonitorTest, NotificationsTellOfNewClientsAndRuleDisconnectionsWhileSwitchedOnAndBounded) {
    source.Connect("docs", "EARLY", "eve");
    Start();
    OptionValues options = monitor->Settings().Options();
    // A maximum of 0 means no maximum; otherwise the many clients connected later would be
    // disconnected for their number and bring notifications of their own.
    options.MaxNumber = 0;  // the flood below stays
    monitor->Settings().SetOptions(options);
    Activate();
    EXPECT_TRUE(notifier.shown.empty()) << "a client there at the start is no news";

    source.Connect("docs", kClient, "alice");
    Tick();
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].first, "New connection");
    EXPECT_EQ(notifier.shown[0].second,
              "New connection of " + std::string(kClient) + " (alice) to docs on this computer");

    // By hand: the user did it and knows. By a rule: told with the rule.
    monitor->Model().TreeViewCurrent.Select(
        FindUserNode(monitor->Model().ServerList->Users, kClient)->CurrentNode);
    view.page = Page::CurrentConnections;
    source.kickDisconnects = false;
    monitor->RunCommand([this] { monitor->Engine().KickButtonClick(); });
    EXPECT_EQ(notifier.shown.size(), 1u);
    monitor->Engine().SetDisconnectMode(DisconnectMode::KickAll);
    Tick();
    // Just one more than before: the client kicked by hand is not told of a second time, and the
    // new entry is for EARLY, caught by the mode.
    ASSERT_EQ(notifier.shown.size(), 2u);
    EXPECT_EQ(notifier.shown[1].first, "Client disconnected");
    EXPECT_THAT(notifier.shown[1].second, HasSubstr("EARLY (account eve"));
    EXPECT_THAT(notifier.shown[1].second, HasSubstr("rule: mode Disconnect All"));
    // Back to a mode that disconnects nobody, so that the flood below brings only notifications of
    // new connections.
    monitor->Engine().SetDisconnectMode(DisconnectMode::KickNobody);

    // A flood is cut at the minute's bound; the next minute tells again.
    for (int i = 0; i < 2 * kMaxNotificationsPerMinute; ++i)
        source.Connect("docs", "FLOOD" + std::to_string(i), "x");
    Tick();
    // The two notifications from before fall into the same minute, as only a few seconds have
    // passed on the clock. The flood therefore adds the bound less two, and the rest of its
    // clients go untold.
    EXPECT_EQ(notifier.shown.size(), static_cast<std::size_t>(kMaxNotificationsPerMinute));
    // One second more than the minute, so that the bound starts afresh.
    clock.AdvanceSeconds(61);
    source.Connect("docs", "LATER", "x");
    Tick();
    EXPECT_EQ(notifier.shown.back().second, "New connection of LATER (x) to docs on this computer");

    // The decoy's alarm as it lands.
    clock.AdvanceSeconds(61);
    // Opens the decoy port. Until then a knock would find nobody listening, which the next line
    // makes sure of.
    monitor->TellMain();  // the decoy listens
    ASSERT_TRUE(decoyPort.Listening());
    decoyPort.Knock("192.0.2.7");
    EXPECT_EQ(notifier.shown.back().first, "NetBus decoy");

    // Switched off in the options: nothing more.
    const std::size_t before = notifier.shown.size();
    // The options are read as a whole, changed in one field and set again, so that the other
    // values stay as they are.
    OptionValues o = monitor->Settings().Options();
    o.Notify = false;
    monitor->Settings().SetOptions(o);
    source.Connect("docs", "QUIET", "x");
    Tick();
    EXPECT_EQ(notifier.shown.size(), before);
}

// ---------------------------------------------------------------------------------------------
// The end of a run

TEST_F(MonitorTest, TheEndOfTheSessionAsksNothingAndWritesTheHistoryOnce) {
    source.Connect("docs", kClient, "alice");
    Start();
    Activate();
    // Drops whatever the start may have shown, so the check below speaks of the end alone.
    box.shown.clear();

    monitor->SessionEnds();
    ASSERT_TRUE(monitor->CloseQuery());
    EXPECT_TRUE(monitor->EndRun());

    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(monitor->Ended());
    EXPECT_FALSE(timer.active);
    EXPECT_EQ(restored, 1);
    const std::vector<HistoryRecord> records = History();
    // Three records, written from the top of the tree down: the computer, its client, and the
    // share the client had open.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Kind, static_cast<std::int32_t>(RecordKind::Computer));
    EXPECT_EQ(records[1].Name, kClient);
    // The client was still connected, so its record says that the program's end closed it and not
    // the client.
    EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited);
    EXPECT_EQ(records[2].Name, "docs");

    // A second end (the signal after the commit request) writes nothing again.
    std::filesystem::remove(Data("Tree.dat"));
    EXPECT_TRUE(monitor->EndRun());
    EXPECT_FALSE(std::filesystem::exists(Data("Tree.dat")));
    // Nor does the look at the shares ask anything once the run has ended.
    source.calls.clear();
    // Answers true at once, without a call to the source.
    EXPECT_TRUE(monitor->LookAtLocalShares());
    EXPECT_THAT(source.calls, IsEmpty());
}

// Puts both answers to the same running program. This is possible because CloseQuery only returns
// the decision and leaves the run as it is.
TEST_F(MonitorTest, TheCloseQuestionDecidesWhileTheSessionGoesOn) {
    Start();
    Activate();
    for (const BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
        box.shown.clear();
        box.answers = {answer};
        // No gives false and keeps the program open, Yes gives true and allows the close.
        EXPECT_EQ(monitor->CloseQuery(), answer == BoxAnswer::Yes);
        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0], std::make_pair(BoxKind::Question, std::string(kCloseQuestion)));
    }
    EXPECT_FALSE(monitor->Ended()) << "the question alone ends nothing";
    EXPECT_TRUE(timer.active);
}

// Runs once with a user present and once while the session ends. The write fails both times, but
// only the first may show a box.
TEST_F(MonitorTest, AHistoryThatCannotBeWrittenIsToldAndTheOldOneStays) {
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending);
        // An empty file stands for the old history. It must still be there and still be empty
        // after the failed write.
        std::ofstream(Data("Tree.dat"), std::ios::binary) << "";
        source.Connect("docs", kClient, "alice");
        Start();
        Activate();
        // Where the new history is written first cannot be a file.
        std::filesystem::create_directory(Data("Tree.dat.new"));
        box.shown.clear();
        if (ending)
            monitor->SessionEnds();

        EXPECT_FALSE(monitor->EndRun());

        // A failed write does not hold the end back: the run is over and the timer off, and the
        // failure shows only in the return value and the message.
        EXPECT_TRUE(monitor->Ended());
        EXPECT_FALSE(timer.active);
        EXPECT_TRUE(History().empty()) << "the old file is left as it was";
        if (ending) {
            EXPECT_TRUE(box.shown.empty()) << "nobody is there to read a box";
        } else {
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].first, BoxKind::Error);
            EXPECT_THAT(box.shown[0].second,
                        testing::StartsWith("The connection history could not be written to " + root + " ("));
        }
        monitor.reset();
        // The source and the folder serve the next round too, so the client and the directory are
        // taken away again.
        source.Disconnect(kClient);
        std::filesystem::remove(Data("Tree.dat.new"));
    }
}

TEST_F(MonitorTest, ADiagnosticStopEndsWithoutTheHistoryButKeepsTheModeAndTheList) {
    source.Connect("docs", kClient, "alice");
    // A result the program does not expect from the listing, which makes the first tick stop with
    // a diagnostic.
    source.Local().sharesInit = -9999;
    Start();
    // Set before the activation that fails, so that there is something to keep when the program
    // stops.
    monitor->Engine().SetDisconnectMode(DisconnectMode::KickList);
    monitor->KickList().Entries = {{"PC9", "10.0.0.9"}};

    Activate();

    EXPECT_THAT(box.shown,
                ElementsAre(std::make_pair(BoxKind::Error, std::string("Debug: SharesInit -9999"))));
    EXPECT_TRUE(app.terminated);
    EXPECT_TRUE(monitor->RefreshStopped());
    EXPECT_FALSE(timer.active);
    // Empty rather than 0: Start was never called, since the failed tick came before it.
    EXPECT_FALSE(timer.listingsAtStart.has_value()) << "the timer never ran";
    source.calls.clear();
    EXPECT_TRUE(monitor->LookAtLocalShares()) << "the program is ending: nothing to wait for";
    EXPECT_THAT(source.calls, IsEmpty());

    // The program ends without the close: only what every run keeps is written.
    monitor.reset();
    EXPECT_TRUE(History().empty());
    // Each entry takes two lines, the name and then the address, both ending in "\r\n".
    EXPECT_EQ(ReadFile(Data("KickList.dat")), "PC9\r\n10.0.0.9\r\n");
    // KickList is kept as 1; the forced KickAll in a later test is kept as 2.
    EXPECT_THAT(ReadFile(settings), HasSubstr("WhoToKick=1"));
}

// ---------------------------------------------------------------------------------------------
// Commands while the program is busy

TEST_F(MonitorTest, CommandsThatComeWhileARequestWaitsRunAfterItTicksAreDropped) {
    Start();
    Activate();
    std::vector<std::string> order;
    bool busyMeanwhile = false;
    WindowHooks hooks;
    hooks.App = &app;
    hooks.Box = &box;
    hooks.Timer = &timer;
    // What the window's event loop would bring while the reply is awaited: two commands and a tick.
    hooks.ProcessPendingEvents = [&] {
        busyMeanwhile = monitor->Busy();
        monitor->RunCommand([&] { order.push_back("first"); });
        monitor->RunCommand([&] { order.push_back("second"); });
        // Dropped and not queued, which the empty list of source calls shows at the end.
        monitor->TimerTick();
    };
    monitor->AttachWindow(std::move(hooks));
    source.calls.clear();
    AnsweringStream agent;
    // As on every agent connection the program opens.
    agent.SetPendingEventsHook(monitor->Model().Context.PendingEvents);

    // A command whose request waits for its reply.
    monitor->RunCommand([&] {
        EXPECT_EQ(StreamRequest(&agent, "SharesInit"), "0");
        order.push_back("request done");
    });

    EXPECT_TRUE(busyMeanwhile);
    // The waiting commands start only once the running one has returned, so its own line stands
    // first although it was added after they arrived.
    EXPECT_THAT(order, ElementsAre("request done", "first", "second")) << "none lost, in their order";
    EXPECT_THAT(source.calls, IsEmpty()) << "no tick ran";
    EXPECT_FALSE(monitor->Busy());
    EXPECT_EQ(monitor->WaitingCommands(), 0u);
}

// Here it is the tick that waits, with its reads blocked at the gate. Commands are held until its
// result has been applied.
TEST_F(MonitorTest, CommandsThatComeWhileTheComputersAreReadRunOnceTheTickIsApplied) {
    Start();
    Activate();
    gate.Close();
    source.Connect("docs", kClient, "alice");
    clock.AdvanceSeconds(1);
    monitor->TimerTick();
    // Waits until the reading has really reached the gate; without it the checks could run before
    // the tick is under way.
    ASSERT_TRUE(gate.WaitBlocked());
    // The model is not in use: the window may close; but the sources are, so commands wait.
    EXPECT_FALSE(monitor->Busy());
    EXPECT_TRUE(monitor->CommandsWait());
    std::vector<std::string> order;
    // The number of users is read when the command runs, not when it is given. "users 1" therefore
    // proves that the tick's result was in the model first.
    monitor->RunCommand(
        [&] { order.push_back("users " + std::to_string(monitor->Model().CurrentUserCount())); });
    monitor->RunCommand([&] { order.push_back("second"); });
    EXPECT_THAT(order, IsEmpty());
    EXPECT_EQ(monitor->WaitingCommands(), 2u);
    monitor->TimerTick();
    // One listing from the activation and one from the blocked tick make 2; the tick just above
    // adds none.
    EXPECT_EQ(gate.SharesInits(), 2) << "a tick that comes while commands wait is dropped";

    gate.Open();
    ASSERT_TRUE(monitor->Cycle().Settle());
    EXPECT_THAT(order, ElementsAre("users 1", "second")) << "after the tick, in their order";
    EXPECT_EQ(monitor->WaitingCommands(), 0u);
    Tick();
    // The third listing is that of this Tick, so the dropped one left nothing behind that would
    // block later ones.
    EXPECT_EQ(gate.SharesInits(), 3) << "and the ticks go on";
}

// Ends the run while a reading is stuck, then lets the reading finish, to show that a late result
// changes neither the model nor the file.
TEST_F(MonitorTest, TheEndOfARunWhileAListingHangsWritesTheHistoryAndNothingComesAfterIt) {
    source.Connect("docs", kClient, "alice");
    Start();
    Activate();
    gate.Close();
    // The stuck reading would find the client gone. Were it still applied, the client's end would
    // be put down to something other than the program.
    source.Disconnect(kClient);
    clock.AdvanceSeconds(1);
    monitor->TimerTick();
    ASSERT_TRUE(gate.WaitBlocked());
    bool ran = false;
    monitor->RunCommand([&] { ran = true; });

    // Must return while the gate is still closed: the end does not wait for a source that hangs.
    ASSERT_TRUE(monitor->EndRun());
    gate.Open();
    ASSERT_TRUE(monitor->Cycle().Settle());
    EXPECT_FALSE(ran) << "a command still waiting at the end is dropped";
    const std::vector<HistoryRecord> records = History();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].Name, kClient);
    EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited)
        << "ended by the program, not by the read that came too late";
}

TEST_F(MonitorTest, ACommandThatFindsTheUnexpectedEndsTheProgram) {
    Start();
    Activate();
    // The exception leaves the command but not RunCommand, which shows its text in a box, stops
    // the timer and ends the program.
    monitor->RunCommand([] { throw DiagnosticFailure("Debug: KickUser"); });
    EXPECT_THAT(box.Texts(), ElementsAre("Debug: KickUser"));
    EXPECT_TRUE(app.terminated);
    EXPECT_FALSE(timer.active);
}

// ---------------------------------------------------------------------------------------------
// The options' part of a run

TEST_F(MonitorTest, TheListsComeWithTheOptionsAndEverythingGoesBackAtTheEnd) {
    // Two values are outside their limits and treated differently: Idle=60 falls back to the
    // default 10, while Interval=2 is raised to 5.
    WriteSettings(std::string(kQuietSettings) +
                  "Idle=60\r\nQuake=1\r\nIPFilter=1\r\n[Trojans]\r\nInterval=2\r\n");
    {
        // Given in the wrong order on purpose: the program list comes back sorted, while the
        // address filters keep the order of their file.
        std::ofstream(Data("ProgramList.dat"), std::ios::binary) << "/OPT/B\r\n/OPT/A\r\n";
        std::ofstream(Data("IPFilterList.dat"), std::ios::binary) << "10.*\r\nnot checked\r\n";
    }
    // Lives only in this test, so the monitor that points to it is destroyed further down, before
    // the function ends.
    FakeRunningPrograms programs;
    runningPrograms = &programs;
    Start();
    EXPECT_EQ(monitor->Programs().Paths, (std::vector<std::string>{"/OPT/A", "/OPT/B"}));
    EXPECT_EQ(monitor->IPFilter().Patterns, (std::vector<std::string>{"10.*", "not checked"}));
    EXPECT_EQ(monitor->Settings().Kick().Idle, 10) << "out of range: the default";
    EXPECT_EQ(monitor->Settings().Options().Interval, 5) << "clamped";

    // A client from a filtered address goes in mode off; a listed program forces everybody off.
    source.Connect("docs", kClient, "alice");
    Activate();
    UserNodeT* user = FindUserNode(monitor->Model().ServerList->Users, kClient);
    ASSERT_NE(user, nullptr);
    user->User->IP = "10.1.2.3";
    Tick();
    EXPECT_EQ(source.kicks.size(), 1u);
    // In small letters while the list holds "/OPT/A": the comparison must not depend on case.
    programs.running = {"/opt/a"};
    Tick();
    EXPECT_EQ(monitor->Engine().Mode(), DisconnectMode::KickAll);

    // Destroying the monitor writes the settings and both lists that are read below.
    monitor.reset();
    // The mode the trigger forced is the one kept.
    const std::string ini = ReadFile(settings);
    EXPECT_THAT(ini, HasSubstr("WhoToKick=2"));
    // Every key of the three sections, as read (the order of the writes is the settings' own test).
    for (const char* key : {"AutoScan=1",      "Interval=5", "Refresh=1000", "Count=100",    "Idle=10",
                            "MaxNumber=10",    "Quake=1",    "IPC=0",        "Siren=0",      "Popup=0",
                            "Launch=0",        "Standard=1", "IPFilter=1",   "Whois=1",      "TraceRoute=1",
                            "NetBusNetScan=1", "RegCheck=1", "SoundFile=",   "WhoisServer=", "Statusbar=1"})
        EXPECT_THAT(ini, HasSubstr(key));
    EXPECT_THAT(ini, HasSubstr("Toolbar=1"));
    EXPECT_EQ(ReadFile(Data("ProgramList.dat")), "/OPT/A\r\n/OPT/B\r\n");
    EXPECT_EQ(ReadFile(Data("IPFilterList.dat")), "10.*\r\nnot checked\r\n");
}

TEST_F(MonitorTest, WhereTheProgramsCannotBeListedTheTriggerNeverRunsAndTheStartSaysSo) {
    WriteSettings(std::string(kQuietSettings) + "Quake=1\r\n");
    FakeRunningPrograms programs;
    // The fake reports that programs cannot be listed, although the settings switch the trigger
    // on.
    programs.available = false;
    runningPrograms = &programs;
    Start();
    EXPECT_THAT(box.Texts(), ElementsAre(kNoProgramListing));
    EXPECT_EQ(box.shown[0].first, BoxKind::Error);
    Activate();
    Tick();
    // Neither the activation nor the tick after it asks for a listing, so the user gets the
    // message once, at the start, and not with every refresh.
    EXPECT_EQ(programs.listings, 0);
}

TEST_F(MonitorTest, TellMainLogsItsLinesAndSetsTheStatusLines) {
    Start();
    std::vector<std::pair<Indicator, std::string>> shown;
    // Replaces the fixture's hooks with a log and an indicator function, which is all that
    // TellMain is checked for here.
    WindowHooks hooks;
    hooks.Log = &log;
    hooks.SetIndicator = [&](Indicator i, const std::string& text) { shown.emplace_back(i, text); };
    monitor->AttachWindow(std::move(hooks));
    bool decoy = false;
    // Set in place of the real opening of the decoy port; only the call itself is of interest.
    monitor->TellMainHooks.ApplyNetBus = [&] { decoy = true; };
    monitor->TellMain();
    EXPECT_TRUE(decoy);
    EXPECT_THAT(shown, ElementsAre(std::make_pair(Indicator::AutoTraceWhois, std::string("Both")),
                                   std::make_pair(Indicator::TrojanScanner, std::string("Active")),
                                   std::make_pair(Indicator::NetStatus, std::string("Active"))));
    EXPECT_THAT(log.lines, testing::Contains(std::string("Auto Trojan scan is activated.")));
}

// ---------------------------------------------------------------------------------------------
// The end at any moment

TEST_F(MonitorTest, AFailedSaveReachesTheSystemLogAndTheExitStatusAndAsksNothingWhileTheSessionEnds) {
    Start();
    Activate();
    // Blocks the name under which the new history is written, so saving must fail.
    std::filesystem::create_directory(Data("Tree.dat.new"));
    monitor->SessionEnds();
    EXPECT_FALSE(monitor->EndRun());
    EXPECT_TRUE(monitor->SaveFailed());
    // The result of the first end is kept and returned again, without another attempt: the system
    // log still holds one entry.
    EXPECT_FALSE(monitor->EndRun()) << "a second end says the same";
    ASSERT_EQ(systemLog.errors.size(), 1u);
    EXPECT_THAT(systemLog.errors[0],
                testing::StartsWith("The connection history could not be written to " + root));
    EXPECT_TRUE(box.shown.empty());
}

// Goes through the monitor's own box, not the fake behind it. With nobody left to answer, a
// question gets No, the answer that does nothing, and a message gets Ok.
TEST_F(MonitorTest, WhileTheSessionEndsABoxAnswersItselfAndNoneIsShown) {
    Start();
    Activate();
    monitor->SessionEnds();
    EXPECT_EQ(monitor->Box().Show(BoxKind::Question, "Are you sure?"), BoxAnswer::No);
    EXPECT_EQ(monitor->Box().Show(BoxKind::Error, "Debug: SharesExit"), BoxAnswer::Ok);
    EXPECT_TRUE(box.shown.empty());
}

// After a diagnostic stop what the program holds may be incomplete, so a later orderly end must
// not put it in place of the history on disk.
TEST_F(MonitorTest, AfterADiagnosticStopTheEndOfTheSessionLeavesTheHistoryAsItWas) {
    const std::string before(kHistoryRecordSize, '\0');  // one computer record: this computer
    std::ofstream(Data("Tree.dat"), std::ios::binary) << before;
    source.Connect("docs", kClient, "alice");
    source.Local().sharesInit = -9999;
    Start();
    Activate();
    ASSERT_TRUE(monitor->RefreshStopped());
    monitor->SessionEnds();
    // True although nothing was written: leaving the history out is intended here and does not
    // count as a failed save.
    EXPECT_TRUE(monitor->EndRun());
    monitor.reset();
    EXPECT_EQ(ReadFile(Data("Tree.dat")), before);
    EXPECT_FALSE(std::filesystem::exists(Data("Tree.dat.new")));
}

// Creates the object but calls neither Create nor LoadOptions. Nothing has been read, so saving
// now would replace good files with empty lists and default settings.
TEST_F(MonitorTest, AnEndBeforeTheCreationWritesNothing) {
    std::ofstream(Data("Tree.dat"), std::ios::binary) << std::string(kHistoryRecordSize, '\0');
    std::ofstream(Data("KickList.dat"), std::ios::binary) << "PC9\r\n10.0.0.9\r\n";
    MonitorFacilities f{clock, dispatcher, sound};
    f.Source = &source;
    f.Admin = &admin;
    f.ProgramDir = root;
    f.SettingsFile = settings;
    monitor = std::make_unique<Monitor>(std::move(f));
    monitor->SessionEnds();
    EXPECT_TRUE(monitor->EndRun());
    // The destructor saves the settings and lists of a run that was created; here it must leave
    // them alone as well.
    monitor.reset();
    EXPECT_EQ(ReadFile(Data("Tree.dat")), std::string(kHistoryRecordSize, '\0'));
    EXPECT_EQ(ReadFile(Data("KickList.dat")), "PC9\r\n10.0.0.9\r\n");
    EXPECT_EQ(ReadFile(settings), kQuietSettings);
}

}  // namespace
}  // namespace vantry::test
