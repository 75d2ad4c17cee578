// The real program from outside: started on an X display with a tray (scripts/with-x) and private
// folders, watching a private smbd (inside scripts/netns-run); a real client connects and leaves,
// the window's title and the tray's tool-tip follow, and the end of the session writes the history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/HistoryRecord.h"
#include "support/PrivateSamba.h"
#include "support/ProgramFiles.h"
#include "support/SmbClient.h"

#ifndef VANTRY_EXECUTABLE
#error "VANTRY_EXECUTABLE must name the program under test"
#endif

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Tool(const char* name) {
    return proc::Run({"sh", "-c", std::string("command -v ") + name}, 10s) == 0;
}

// Bounded: the program and the server follow the client at their own pace.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
    for (auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The title of a top-level window of the program whose title matches the pattern, as X has it.
std::string WindowTitle(const std::string& pattern) {
    std::string ids;
    if (proc::Run({"xdotool", "search", "--name", pattern}, 10s, &ids) != 0)
        return {};
    std::istringstream lines(ids);
    std::string id;
    if (!std::getline(lines, id) || id.empty())
        return {};
    std::string prop;
    proc::Run({"xprop", "-id", id, "_NET_WM_NAME"}, 10s, &prop);
    // _NET_WM_NAME(UTF8_STRING) = "title"
    const auto open = prop.find('"');
    const auto close = prop.rfind('"');
    return open == std::string::npos || close <= open ? std::string()
                                                      : prop.substr(open + 1, close - open - 1);
}

class DesktopTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!PrivateSamba::CanRun(&why))
            GTEST_SKIP() << why;
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display (run it through scripts/with-x)";
        for (const char* tool : {"xdotool", "xprop"}) {
            if (!Tool(tool))
                GTEST_SKIP() << tool << " not found";
        }
        ASSERT_TRUE(samba.Start(&why)) << why;
        root = samba.Dir() + "/vantry";
        for (const char* sub : {"config/vantry", "data", "run"})
            std::filesystem::create_directories(root + "/" + sub);
        chmod((root + "/run").c_str(), 0700);
        // Nobody is disconnected, no sound, the window stays in the tray, no autostart entry.
        std::ofstream(root + "/config/vantry/Vantry25.ini")
            << "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\nRefresh=1000\r\n";
    }
    void TearDown() override {
        if (pid > 0)
            proc::End(pid, 20s);
    }

    void StartVantry() {
        setenv("VANTRY_SMB_CONF", samba.ConfPath().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("VANTRY_WATCH_LOCAL", "1", 1);
        setenv("VANTRY_DEBUG_TRAY", "1", 1);
        setenv("VANTRY_ANSWER_BOXES", "no", 1);
        output = root + "/vantry.out";
        pid = proc::Spawn({VANTRY_EXECUTABLE}, "", output);
        ASSERT_GT(pid, 0);
    }
    std::string Output() const { return ReadFile(output); }
    bool SawToolTip(const std::string& text) const {
        return Output().find("vantry: tray tool-tip: " + text + "\n") != std::string::npos;
    }

    PrivateSamba samba;
    std::string root, output;
    pid_t pid = -1;
};

TEST_F(DesktopTest, TitleAndToolTipFollowAClientAndTheSessionsEndKeepsItsHistory) {
    StartVantry();
    ASSERT_TRUE(WaitFor([&] { return SawToolTip("0 share connection(s) / 0 open file(s)"); })) << Output();
    EXPECT_EQ(WindowTitle("^Vantry v2\\.5 - "), "Vantry v2.5 - 0 share connection(s)");

    auto client = std::make_unique<SmbClient>(samba, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(client->WaitConnected()) << client->Output();

    EXPECT_TRUE(WaitFor([] { return !WindowTitle("^Vantry v2\\.5 - 1 share connection").empty(); }))
        << WindowTitle("^Vantry v2\\.5 - ") << "\n"
        << Output();
    EXPECT_EQ(WindowTitle("^Vantry v2\\.5 - "), "Vantry v2.5 - 1 share connection(s)");
    EXPECT_TRUE(WaitFor([&] { return SawToolTip("1 share connection(s) / 0 open file(s)"); })) << Output();

    client->End();
    ASSERT_TRUE(client->WaitExit());
    EXPECT_TRUE(
        WaitFor([] { return WindowTitle("^Vantry v2\\.5 - ") == "Vantry v2.5 - 0 share connection(s)"; }));
    const std::string out = Output();
    EXPECT_GT(out.rfind("tray tool-tip: 0 share connection(s)"),
              out.find("tray tool-tip: 1 share connection(s)"));

    // The end of the session: no question, the history written, the program gone.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(proc::WaitExit(pid, 30s, &status)) << Output();
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Output();
    EXPECT_THAT(Output(), testing::Not(HasSubstr("question box")));

    const std::vector<HistoryRecord> records = HistoryRecordsOf(ReadFile(root + "/data/vantry/Tree.dat"));
    ASSERT_EQ(records.size(), 3u) << Output();
    EXPECT_EQ(records[0].Kind, static_cast<std::int32_t>(RecordKind::Computer));
    EXPECT_EQ(records[0].Name, "");  // the local computer
    EXPECT_EQ(records[1].Kind, static_cast<std::int32_t>(RecordKind::User));
    EXPECT_EQ(records[1].Name, "127.0.0.2");
    EXPECT_EQ(records[1].UserName, kAlice.name);
    EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::LoggedOff);
    EXPECT_NE(records[1].ExitTime, 0);
    EXPECT_GE(records[1].ExitTime, records[1].EnterTime);
    EXPECT_EQ(records[2].Kind, static_cast<std::int32_t>(RecordKind::Share));
    EXPECT_EQ(records[2].Name, "docs");
    EXPECT_EQ(records[2].ExitStatus, ConnectionStatus::LoggedOff);
}

// A second computer whose agent takes the request and then drips its reply a byte a second, for
// ever: the program still ends at once on SIGTERM (the exchange gives up) and writes its history.
TEST_F(DesktopTest, AnAgentThatNeverEndsItsReplyCannotHoldTheEndOfTheSession) {
    constexpr int kAgentPort = 1298;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kAgentPort);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<bool> asked{false}, stop{false};
    std::thread agent([&] {
        std::vector<int> held;
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                    held.push_back(fd);
            }
            for (int fd : held) {
                char block[101];
                if (::recv(fd, block, sizeof block, MSG_DONTWAIT) > 0)
                    asked = true;
                if (asked)
                    ::send(fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(asked ? 1s : 10ms);
        }
        for (int fd : held)
            ::close(fd);
    });

    // The computer as an earlier run left it: named, reached through its agent, with its password.
    HistoryRecord computer;
    computer.Kind = static_cast<std::int32_t>(RecordKind::Computer);
    computer.Name = "\\\\127.0.0.1";
    computer.ViaAgent = true;
    RecordBytes bytes = EncodeRecord(computer);
    // The program never writes a password; one put there by hand is read as the initial one.
    const std::string password = kAlice.password;
    bytes[record_field::kPassword] = static_cast<std::uint8_t>(password.size());
    std::copy(password.begin(), password.end(), bytes.begin() + record_field::kPassword + 1);
    std::filesystem::create_directories(root + "/data/vantry");
    std::ofstream(root + "/data/vantry/Tree.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    setenv("VANTRY_AGENT_PORT", std::to_string(kAgentPort).c_str(), 1);
    setenv("VANTRY_SMB_USER", kAlice.name, 1);
    setenv("VANTRY_SMB_PORT", std::to_string(samba.Port()).c_str(), 1);
    setenv("VANTRY_SMB_CLIENT_CONF", samba.ClientConfPath().c_str(), 1);
    StartVantry();
    const bool reached = WaitFor([&] { return asked.load(); });
    if (!reached) {
        stop = true;
        agent.join();
        ::close(listener);
        FAIL() << "the agent was never asked:\n" << Output();
    }
    std::this_thread::sleep_for(1s);  // well inside the exchange

    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = proc::WaitExit(pid, 60s, &status);
    const auto took = std::chrono::steady_clock::now() - sent;
    stop = true;
    agent.join();
    ::close(listener);
    ASSERT_TRUE(ended) << Output();
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Output();
    // Neither the reply's end (never) nor the exchange's own bound (15 s): the end of the session.
    EXPECT_LT(took, 5s);
    RecordProperty("sigterm_to_exit_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const std::vector<HistoryRecord> records = HistoryRecordsOf(ReadFile(root + "/data/vantry/Tree.dat"));
    ASSERT_EQ(records.size(), 1u) << Output();
    EXPECT_EQ(records[0].Name, "\\\\127.0.0.1");
    EXPECT_TRUE(records[0].ViaAgent);
}

}  // namespace
}  // namespace vantry::test
