// The NetBus decoy's reports and the manual trace, over a scripted echo service and a listener
// the test knocks on: every line in its order, the files, one report at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/Server.h"
#include "guard/NetLogs.h"
#include "guard/NetTools.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/HostNameResolver.h"
#include "support/FakeEcho.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeNetTools.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

using namespace vantry;
using namespace vantry::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> FileLines(const std::string& path) {
    return SplitFileLines(ReadFile(path));
}

// Builds the net tools over fakes, with the decoy already listening. A test knocks, calls Settle
// until the trace is over, and then compares the main log, the trace route log and the files in
// its own folder.
class NetBusTest : public ::testing::Test {
  protected:
    NetBusTest() {
        // A writable array, because mkdtemp puts the real folder name over the X characters.
        char pattern[] = "/tmp/vantry-netbus-XXXXXX";
        folder = ::mkdtemp(pattern);
        // Days with the time as a fraction: .5 is noon, which the reports print as "day 36330
        // 12:00:00".
        clock.Set(36330.5);  // 6/19/1999 12:00:00
        tools = std::make_unique<NetTools>(NetToolsEnv{dispatch,
                                                       clock,
                                                       view,
                                                       box,
                                                       log,
                                                       [this] { return log.lines; },
                                                       [this] { ++alarms; },
                                                       settings,
                                                       &echo,
                                                       IcmpNames{nullptr, &names},
                                                       &connector,
                                                       &listener,
                                                       folder,
                                                       {},
                                                       kWhoisPort});
        // Applies the setting once so that the decoy listens. The line this writes to the log is
        // cleared next, so each test sees only its own.
        tools->TellMain();
        log.lines.clear();
    }
    ~NetBusTest() override {
        // Destroyed before the folder is removed and while all the fakes it refers to still exist.
        tools.reset();
        std::filesystem::remove_all(folder);
    }
    void Settle() {
        // Results of a trace come back through the dispatcher, so it has to be emptied until the
        // trace is no longer busy; just waiting would never finish it.
        ASSERT_TRUE(DrainUntil(dispatch, [this] { return !tools->TraceIt.Busy(); }));
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
    Dispatcher dispatch;
    FakeClock clock;
    FakeView view;
    FakeMessageBox box;
    FakeLog log;
    FakeNetToolSettings settings;
    FakeEchoService echo;
    FakeHostNameResolver names;
    PairConnector connector;
    FakeTcpListener listener;
    int alarms = 0;
    // Declared last, since it is built from the members above.
    std::unique_ptr<NetTools> tools;
};

TEST_F(NetBusTest, ListenerFollowsTheSettingEachTimeItIsApplied) {
    EXPECT_TRUE(listener.Listening());
    EXPECT_EQ(listener.port, 12345);
    // Applied again with nothing changed: the port stays open, but the line is logged once more.
    // It is the first of the three expected lines.
    tools->TellMain();
    EXPECT_TRUE(listener.Listening());
    settings.netBus = false;
    tools->TellMain();
    EXPECT_FALSE(listener.Listening());
    settings.netBus = true;
    // The port cannot be opened this time. The setting is then switched off as well, so that it
    // does not claim a decoy that is not there.
    listener.refuse = true;
    tools->TellMain();
    EXPECT_FALSE(listener.Listening());
    EXPECT_FALSE(settings.netBus);
    EXPECT_THAT(log.lines, ElementsAre("NetBus network connectivity check enabled.",
                                       "NetBus network connectivity check disabled.",
                                       "Unable to start NetBus listening socket, TCP/IP installed?"));
}

TEST_F(NetBusTest, WithTraceRouteOffOnlyTheAttemptIsLogged) {
    settings.traceRoute = false;
    listener.Knock("192.168.1.7");
    // No trace was started, so this has nothing to wait for.
    Settle();
    EXPECT_EQ(alarms, 1);
    EXPECT_EQ(view.popUps, 1);
    EXPECT_THAT(log.lines, ElementsAre("Received connection request from 192.168.1.7 for NetBus",
                                       "Terminated connection attempt..."));
    EXPECT_TRUE(echo.Sent().empty());
    // The snapshot is named after the day, month first: 6/19/1999 gives 06191999.LOG. It belongs
    // to the trace, so without one there is none.
    EXPECT_FALSE(std::filesystem::exists(Path("06191999.LOG")));
    EXPECT_FALSE(std::filesystem::exists(Path("TraceRoute.Dat")));
    EXPECT_TRUE(tools->Logs.TraceRouteLog.Empty());
}

TEST_F(NetBusTest, LocalCallerGivesTheLocalLinesAndItsOneHop) {
    // The target itself answers the first probe, whatever its TTL, so the trace ends after a
    // single hop.
    echo.script = [](IpAddr to, std::uint8_t, int) -> std::optional<FakeAnswer> {
        return FakeAnswer{to, kIpSuccess, 1};
    };
    listener.Knock("127.0.0.1");
    Settle();
    EXPECT_THAT(
        log.lines,
        ElementsAre("Received connection request from 127.0.0.1 for NetBus",
                    "Terminated connection attempt...", "Attempting trace route... Please stand by...",
                    "=[Trace Route ]================================================",
                    "day 36330 12:00:00-[From 127.0.0.1]-", " - Connection made locally!", " => 127.0.0.1",
                    "============================================================"));
    // The trace route log has its own wording: ">>" instead of "=>", and a closing END line in
    // place of the frame.
    const std::vector<std::string> expected = {"day 36330 12:00:00-[From 127.0.0.1]-", ">> Connection Local!",
                                               ">> 127.0.0.1", "day 36330 12:00:00-[END 127.0.0.1]-"};
    EXPECT_EQ(tools->Logs.TraceRouteLog.Lines(), expected);
    EXPECT_EQ(FileLines(Path("TraceRoute.Dat")), expected);
    // The snapshot holds the main log as it stood before the trace.
    EXPECT_EQ(FileLines(Path("06191999.LOG")),
              std::vector<std::string>(log.lines.begin(), log.lines.begin() + 5));
    // The lengths are fixed here because the head and the foot are not equally long.
    EXPECT_EQ(std::string(kNetBusFrameHead).size(), 63u);
    EXPECT_EQ(std::string(kNetBusFrameFoot).size(), 60u);
}

TEST_F(NetBusTest, HopsAreNamedWhereTheyHaveNames) {
    // One router on the way and then the target. Only the router is given a name, so the target
    // must appear as its address.
    echo.script = FakeEchoService::Path({Ip(10, 0, 1, 1)}, Ip(10, 0, 9, 9));
    names.byIp["10.0.1.1"] = "r1.test";
    listener.Knock("10.0.9.9");
    Settle();
    EXPECT_THAT(std::vector<std::string>(log.lines.end() - 3, log.lines.end()),
                ElementsAre(" => r1.test", " => 10.0.9.9", kNetBusFrameFoot));
    EXPECT_THAT(tools->Logs.TraceRouteLog.Lines(),
                ElementsAre("day 36330 12:00:00-[From 10.0.9.9]-", ">> r1.test", ">> 10.0.9.9",
                            "day 36330 12:00:00-[END 10.0.9.9]-"));
}

TEST_F(NetBusTest, NoHopStillFramesTheTraceRouteLog) {
    listener.Knock("10.0.9.9");  // nobody answers
    Settle();
    EXPECT_THAT(std::vector<std::string>(log.lines.end() - 2, log.lines.end()),
                ElementsAre(" - No hops made.", kNetBusFrameFoot));
    // The trace route log has no line for the missing hops, just its first and last one.
    EXPECT_THAT(tools->Logs.TraceRouteLog.Lines(),
                ElementsAre("day 36330 12:00:00-[From 10.0.9.9]-", "day 36330 12:00:00-[END 10.0.9.9]-"));
}

TEST_F(NetBusTest, TwoKnocksADayLeaveOneSnapshotOfTheSecond) {
    listener.Knock("10.0.0.1");
    Settle();
    // Without this the second snapshot would also hold the first report, and it could not be told
    // whether the file was replaced or added to.
    log.lines.clear();  // the main log was cleared between the attempts
    // One minute later is still the same day, so the second snapshot gets the same file name and
    // replaces the first.
    clock.AdvanceSeconds(60);
    listener.Knock("10.0.0.2");
    Settle();
    int snapshots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        snapshots += entry.path().extension() == ".LOG";
    EXPECT_EQ(snapshots, 1);
    EXPECT_THAT(
        FileLines(Path("06191999.LOG")),
        ElementsAre("Received connection request from 10.0.0.2 for NetBus",
                    "Terminated connection attempt...", "Attempting trace route... Please stand by...",
                    kNetBusFrameHead, "day 36330 12:01:00-[From 10.0.0.2]-"));
    // Both reports are in the trace route log and its file.
    EXPECT_EQ(FileLines(Path("TraceRoute.Dat")).size(), 4u);
}

TEST_F(NetBusTest, TracerErrorEndsTheReportAfterTheSnapshot) {
    // Makes the echo service fail with this text as soon as a trace needs it.
    echo.why = "No ICMP echo available: ping socket: Permission denied";
    listener.Knock("10.0.0.1");
    Settle();
    EXPECT_THAT(box.Texts(), ElementsAre("No ICMP echo available: ping socket: Permission denied"));
    // The report stops where the trace should have begun: no hops, no foot of the frame, and
    // nothing in the trace route log or its file.
    EXPECT_EQ(log.lines.back(), "day 36330 12:00:00-[From 10.0.0.1]-");
    EXPECT_TRUE(std::filesystem::exists(Path("06191999.LOG")));
    EXPECT_TRUE(tools->Logs.TraceRouteLog.Empty());
    EXPECT_FALSE(std::filesystem::exists(Path("TraceRoute.Dat")));
}

TEST_F(NetBusTest, CallerWithoutAReadableAddressOnlySoundsTheAlarm) {
    // An empty address together with an error text plays a caller that was gone before its address
    // could be read.
    listener.Knock("", "Transport endpoint is not connected");
    Settle();
    EXPECT_EQ(alarms, 1);
    EXPECT_THAT(box.Texts(), ElementsAre("Transport endpoint is not connected"));
    EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(NetBusTest, CallerDuringAReportIsReportedAfterItWithItsOwnAddress) {
    echo.script = [](IpAddr to, std::uint8_t, int) -> std::optional<FakeAnswer> {
        return FakeAnswer{to, kIpSuccess, 1};
    };
    listener.Knock("10.0.0.1");
    // The first trace's end has not reached the main thread yet: the second waits for it.
    listener.Knock("10.0.0.2");
    // Still one: the second caller is only noted, and its alarm sounds when its own report begins.
    EXPECT_EQ(alarms, 1);
    // One call covers both reports, the second starting as soon as the first has ended.
    Settle();
    EXPECT_EQ(alarms, 2);
    // Gives the place of the first line with this text, so that two lines can be compared by their
    // order in the log.
    const auto at = [this](const std::string& line) {
        return std::find(log.lines.begin(), log.lines.end(), line) - log.lines.begin();
    };
    EXPECT_LT(at(kNetBusFrameFoot), at("Received connection request from 10.0.0.2 for NetBus"));
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), " => 10.0.0.1"), 1);
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), " => 10.0.0.2"), 1);
}

// ---- the manual trace

TEST_F(NetBusTest, ManualTraceLinesAndItsLogFile) {
    echo.script = FakeEchoService::Path({Ip(10, 0, 1, 1)}, Ip(10, 0, 9, 9));
    // An empty name is refused before anything is written to the display.
    EXPECT_FALSE(tools->Trace.TRExecuteClick("", false));
    EXPECT_TRUE(tools->Logs.TraceDisplay.Empty());
    EXPECT_TRUE(tools->Trace.TRExecuteClick("10.0.9.9", false));
    // Refused while the first trace runs, and without a trace in the display, which holds the
    // lines of one run only.
    EXPECT_FALSE(tools->Trace.TRExecuteClick("10.0.9.9", false));  // one at a time
    Settle();
    EXPECT_THAT(tools->Logs.TraceDisplay.Lines(),
                ElementsAre("day 36330 12:00:00==[Starting TraceRoute: 10.0.9.9]==", "- 10.0.1.1",
                            "- 10.0.9.9", "==[End TraceRoute]=="));
    const std::vector<std::string> logLines = {"day 36330 12:00:00==[10.0.9.9]==", "- 10.0.1.1", "- 10.0.9.9",
                                               "day 36330 12:00:00==[End Trace]=="};
    // The log names the host in its first line and has a time in its last, unlike the display, so
    // the two are checked apart.
    EXPECT_EQ(tools->Logs.TraceRouteLog.Lines(), logLines);
    EXPECT_EQ(FileLines(Path("TraceLog.log")), logLines);
    // The first line has 32 characters, and "\r\n" makes 34; this checks the line end, which
    // reading by lines would hide.
    EXPECT_EQ(ReadFile(Path("TraceLog.log")).substr(0, 34), "day 36330 12:00:00==[10.0.9.9]==\r\n");
}

TEST_F(NetBusTest, ManualTraceWithoutHopsOrWithAnError) {
    // The leading blank is not cut off, so the name cannot be resolved. The trace still counts as
    // started and reports its failure in the display.
    EXPECT_TRUE(tools->Trace.TRExecuteClick(" 10.0.9.9", true));  // as typed: no such host
    Settle();
    EXPECT_THAT(tools->Logs.TraceDisplay.Lines(),
                ElementsAre("day 36330 12:00:00==[Starting TraceRoute:  10.0.9.9]==",
                            "*** Could not complete TraceRoute", "==[End TraceRoute]=="));
    EXPECT_THAT(tools->Logs.TraceRouteLog.Lines(),
                ElementsAre("day 36330 12:00:00==[ 10.0.9.9]==", "day 36330 12:00:00==[End Trace]=="));

    tools->Logs.TraceDisplay.Clear();
    tools->Logs.TraceRouteLog.Clear();
    // The first trace wrote this file. It is removed so that its absence at the end speaks of the
    // failing trace.
    std::filesystem::remove(Path("TraceLog.log"));
    echo.why = "No ICMP echo available";
    FakeEchoService none;
    none.why = "No ICMP echo available";
    // A second set of tools with an echo service that cannot be used, on the same dispatcher,
    // message box and folder.
    NetTools other(NetToolsEnv{dispatch,
                               clock,
                               view,
                               box,
                               log,
                               {},
                               {},
                               settings,
                               &none,
                               {},
                               &connector,
                               &listener,
                               folder,
                               {},
                               kWhoisPort});
    EXPECT_TRUE(other.Trace.TRExecuteClick("10.0.9.9", false));
    // The fixture's Settle watches the other set of tools, so this one needs its own condition.
    ASSERT_TRUE(DrainUntil(dispatch, [&] { return !other.TraceIt.Busy(); }));
    EXPECT_THAT(box.Texts(), ElementsAre("No ICMP echo available"));
    EXPECT_THAT(other.Logs.TraceDisplay.Lines(),
                ElementsAre("day 36330 12:00:00==[Starting TraceRoute: 10.0.9.9]=="));
    // Both logs keep their opening line but get no end, and the file is not written at all: an
    // error breaks off where a trace without hops would still be closed.
    EXPECT_THAT(other.Logs.TraceRouteLog.Lines(), ElementsAre("day 36330 12:00:00==[10.0.9.9]=="));
    EXPECT_FALSE(std::filesystem::exists(Path("TraceLog.log")));
}

TEST_F(NetBusTest, ClearingAndReloadingTheLogs) {
    listener.Knock("10.0.0.1");
    Settle();
    ASSERT_EQ(tools->Logs.TraceRouteLog.Lines().size(), 2u);
    // "&Clear" writes the empty log to "TraceLog.log"; the NetBus reports come back from
    // "TraceRoute.Dat" when the page is shown again.
    EXPECT_TRUE(tools->Logs.ClearTraceRouteLog());
    EXPECT_EQ(ReadFile(Path("TraceLog.log")), "");
    tools->Logs.ReloadTraceRouteLog();
    EXPECT_EQ(tools->Logs.TraceRouteLog.Lines().size(), 2u);

    tools->Logs.WhoisLog.Append("==[Looking up a on b]==");
    EXPECT_TRUE(tools->Logs.ClearWhoisLog());
    tools->Logs.WhoisLog.Append("left over");
    // Reloading replaces what is on the page with the file, which was emptied by the clearing, so
    // the line added afterwards disappears.
    tools->Logs.ReloadWhoisLog();
    EXPECT_TRUE(tools->Logs.WhoisLog.Empty());
}

}  // namespace

namespace {

// ---- the automatic look-ups of a new user

TEST_F(NetBusTest, NewUserGetsItsWhoisAndTraceWhileTheirOptionsAreOn) {
    echo.script = FakeEchoService::Path({Ip(10, 0, 1, 1)}, Ip(10, 0, 9, 9));
    connector.plans = {{ECONNREFUSED}};  // no whois server: the whois worker turns its option off
    // Makes a connected user with the given address; the exit time stays as the constructor leaves
    // it.
    const auto user = [](const std::string& ip) {
        auto u = std::make_unique<TUser>("", "PC", "u", false, 1, nullptr);
        u->IP = ip;
        return u;
    };
    auto found = user("10.0.9.9");
    // Starts both look-ups at once, each in a worker that belongs to the user.
    tools->AddressFound(*found);
    ASSERT_TRUE(found->WhoisThread && found->TraceRouteThread);
    // The dispatcher is passed in so that what the workers post to the main thread is run while
    // they are waited for.
    found->WhoisThread->WaitFor(dispatch);
    found->TraceRouteThread->WaitFor(dispatch);
    EXPECT_TRUE(found->HasTraceRoute.load());
    EXPECT_THAT(*found->TraceRouteText, ElementsAre("10.0.1.1", "10.0.9.9"));
    // The refused connection switched the option off, so it has to be set again before the cases
    // below. Otherwise they would pass for the wrong reason.
    EXPECT_FALSE(settings.whois);

    // No address, an ending user, or both options off: nothing starts.
    settings.whois = true;
    // Two forms of a missing address: an empty one, and the words shown in its place.
    for (const char* ip : {"", "Not known"}) {
        auto none = user(ip);
        tools->AddressFound(*none);
        EXPECT_FALSE(none->WhoisThread || none->TraceRouteThread) << ip;
    }
    auto ending = user("10.0.9.9");
    // An exit time other than zero marks a user whose connection has ended, and such a user is not
    // looked up even with a good address.
    ending->ExitTime = 2;
    tools->AddressFound(*ending);
    EXPECT_FALSE(ending->WhoisThread || ending->TraceRouteThread);
    // Both options are off, so an address that started two workers above now starts none.
    settings.whois = settings.traceRoute = false;
    auto off = user("10.0.9.9");
    tools->AddressFound(*off);
    EXPECT_FALSE(off->WhoisThread || off->TraceRouteThread);
}

}  // namespace
