// The NetBus decoy of a running monitor: a caller from another namespace three hops away knocks
// on TCP 12345 and gets reported with its address and the hops to it, named from the hosts file,
// while the refresh ticks go on (a new client is seen during the trace). Root; runs inside a
// namespace of its own (scripts/netns-run), which is the client end of the path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "guard/NetLogs.h"
#include "guard/NetTools.h"
#include "monitor/Monitor.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/HostNameResolver.h"
#include "platform/IcmpEcho.h"
#include "platform/TcpListener.h"
#include "support/FakeNetSource.h"
#include "support/FakeNetTools.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"
#include "support/Topology.h"

using namespace vantry;
using namespace vantry::test;
using namespace std::chrono_literals;
using ::testing::Contains;

namespace {

constexpr const char* kSettings =
    "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\nWhois=0\r\nTraceRoute=1\r\n"
    "NetBusNetScan=1\r\n";

class NetBusNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!HostsFileIsOurs())
            GTEST_SKIP() << "needs a namespace of its own (scripts/netns-run)";
        if (!topology.Up(why))
            GTEST_SKIP() << why;
        // Only this namespace's own hosts file: the hop names, never a name server.
        std::ofstream("/etc/hosts", std::ios::app)
            << "10.99.1.1 r1.test\n10.99.2.2 r2.test\n10.99.3.2 target.test\n";
        char pattern[] = "/tmp/vantry-netbus-ns-XXXXXX";
        root = ::mkdtemp(pattern);
        std::ofstream(root + "/Vantry25.ini", std::ios::binary) << kSettings;
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        source.AddShare("docs", "/srv/docs");

        MonitorFacilities f{clock, dispatcher, sound};
        f.Source = &source;
        f.ProgramDir = root;
        f.SettingsFile = root + "/Vantry25.ini";
        f.HostNames = &names;
        f.Echo = &echo;
        f.Listener = &listener;
        f.Window.View = &view;
        f.Window.Box = &box;
        f.Window.Log = &log;
        f.Window.LogLines = [this] { return log.lines; };
        monitor = std::make_unique<Monitor>(std::move(f));
        monitor->Create();
        monitor->Model().AddComputer("", "", false);
        monitor->LoadOptions();
        monitor->FirstActivation();
        monitor->TellMain();
    }
    void TearDown() override {
        monitor.reset();
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
    // A connection to the decoy from the target's namespace, closed by the decoy.
    void Knock() { ASSERT_EQ(topology.RunIn("target", "bash -c \"exec 3<>/dev/tcp/10.99.1.2/12345\""), 0); }
    // The main log's lines from the knock's first on.
    std::vector<std::string> Report() const {
        auto first =
            std::find(log.lines.begin(), log.lines.end(),
                      std::string("Received connection request from ") + Topology::kTarget + " for NetBus");
        return {first, log.lines.end()};
    }

    Topology topology;
    std::string root;
    FakeNetSource source;
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    FakeView view;
    FakeMessageBox box;
    FakeLog log;
    AresHostNameResolver names{ReverseLookupOptions{1000ms, "", "f"}};
    LinuxEchoService echo{EchoMethod::RawSocket};
    PosixTcpListener listener{dispatcher};
    std::unique_ptr<Monitor> monitor;
};

TEST_F(NetBusNetnsTest, KnockIsReportedWithTheCallersAddressAndTheHopsToIt) {
    EXPECT_THAT(log.lines, Contains("NetBus network connectivity check enabled."));
    Knock();
    ASSERT_TRUE(
        DrainUntil(dispatcher, [this] { return !Report().empty() && Report().back() == kNetBusFrameFoot; }));
    const std::vector<std::string> report = Report();
    const std::vector<std::string> expected = {"Received connection request from 10.99.3.2 for NetBus",
                                               "Terminated connection attempt...",
                                               "Attempting trace route... Please stand by...",
                                               kNetBusFrameHead,
                                               "day 46000 12:00:00-[From 10.99.3.2]-",
                                               " => r1.test",
                                               " => r2.test",
                                               " => target.test",
                                               kNetBusFrameFoot};
    EXPECT_EQ(report, expected);
    EXPECT_EQ(SplitFileLines(ReadFile(root + "/TraceRoute.Dat")),
              (std::vector<std::string>{"day 46000 12:00:00-[From 10.99.3.2]-", ">> r1.test", ">> r2.test",
                                        ">> target.test", "day 46000 12:00:00-[END 10.99.3.2]-"}));
    EXPECT_EQ(view.popUps, 1);
    EXPECT_TRUE(box.shown.empty());
}

TEST_F(NetBusNetnsTest, RefreshTicksGoOnWhileTheReportTraces) {
    // A silent first router holds the trace for its wait.
    ASSERT_TRUE(topology.Silence("r1", true));
    monitor->Tools().TraceIt.Tracer().Timeout = 2000;
    Knock();
    ASSERT_TRUE(DrainUntil(
        dispatcher, [this] { return monitor->Tools().TraceIt.Busy(); }, 5s));
    // The timer's ticks run while the trace does, and they see a client who came meanwhile.
    source.Connect("docs", "NEWCOMER", "bob");
    int ticksDuringTrace = 0;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (monitor->Tools().TraceIt.Busy() && std::chrono::steady_clock::now() < end) {
        clock.AdvanceSeconds(1);
        monitor->TimerTick();
        ++ticksDuringTrace;
        dispatcher.Drain();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(monitor->Tools().TraceIt.Busy());
    EXPECT_GT(ticksDuringTrace, 5);
    EXPECT_EQ(monitor->Model().CurrentUserCount(), 1);
    const std::vector<std::string> report = Report();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::vector<std::string>(report.end() - 3, report.end()),
              (std::vector<std::string>{" => r2.test", " => target.test", kNetBusFrameFoot}));
}

}  // namespace
