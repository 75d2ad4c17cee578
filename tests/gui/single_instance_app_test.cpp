// One running copy per executable name, seen from outside: the real program started twice, many
// times at once, after its first copy was killed outright, and from a copy under another name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/GuiFakes.h"
#include "support/PrivateSamba.h"  // proc::

#ifndef VANTRY_EXECUTABLE
#error "VANTRY_EXECUTABLE must name the program under test"
#endif

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kMessage = "information box: Instance already running!";
constexpr const char* kReady = "tray tool-tip: 0 share connection(s) / 0 open file(s)";

// Environment variables set for the test's children, put back afterwards.
class ScopedEnv {
  public:
    void Set(const char* name, const std::string& value) {
        Remember(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char* name) {
        Remember(name);
        unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    void Remember(const char* name) {
        if (saved_.count(name) != 0)
            return;
        const char* old = getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

struct Copy {
    pid_t pid = -1;
    std::string output;  // file with its standard output and error
    bool exited = false;
    int status = 0;
};

class SingleInstanceAppTest : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(run / "rt");
        chmod((run / "rt").c_str(), 0700);
        folders.WriteSettings("[Options]\r\nLaunch=0\r\n[Kick]\r\nWhoToKick=0\r\n");
        copies.reserve(32);  // references to copies stay valid
        env.Set("XDG_RUNTIME_DIR", run / "rt");
        env.Set("QT_QPA_PLATFORM", "offscreen");
        env.Set("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
        env.Set("VANTRY_ANSWER_BOXES", "ok");
        env.Set("VANTRY_DEBUG_TRAY", "1");
        // Nothing to watch: no Samba is read, the program only holds its place.
        env.Set("VANTRY_SMB_CONF", run / "no-smb.conf");
        env.Unset("VANTRY_WATCH_LOCAL");
    }
    void TearDown() override {
        for (Copy& c : copies) {
            if (!c.exited)
                proc::End(c.pid, 10s);
        }
    }

    Copy& Start(const std::string& executable = VANTRY_EXECUTABLE) {
        Copy c;
        c.output = run / ("out-" + std::to_string(copies.size()));
        c.pid = proc::Spawn({executable}, "", c.output);
        EXPECT_GT(c.pid, 0);
        copies.push_back(c);
        return copies.back();
    }
    std::string Output(const Copy& c) { return PrivateFolders::ReadFile(c.output); }
    bool Poll(Copy& c) {
        if (!c.exited && proc::WaitExit(c.pid, 0ms, &c.status))
            c.exited = true;
        return c.exited;
    }
    // Bounded waits for what the copy does by itself.
    bool WaitReady(Copy& c) {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (Output(c).find(kReady) != std::string::npos)
                return true;
            if (Poll(c))
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool WaitExited(Copy& c) {
        if (!proc::WaitExit(c.pid, 60s, &c.status))
            return false;
        c.exited = true;
        return true;
    }

    TempFolder run;
    PrivateFolders folders;
    ScopedEnv env;
    std::vector<Copy> copies;
};

TEST_F(SingleInstanceAppTest, ASecondStartSaysSoAndEndsWhileTheFirstRunsOn) {
    Copy& first = Start();
    ASSERT_TRUE(WaitReady(first)) << Output(first);

    Copy& second = Start();
    ASSERT_TRUE(WaitExited(second));
    EXPECT_TRUE(WIFEXITED(second.status));
    EXPECT_EQ(WEXITSTATUS(second.status), 0);
    EXPECT_THAT(Output(second), HasSubstr(kMessage));
    // It ended before making a window: no tick ever ran in it.
    EXPECT_THAT(Output(second), Not(HasSubstr("tray tool-tip")));
    EXPECT_FALSE(Poll(copies[0]));

    // The end of the session for the first: no question, the history is written.
    kill(copies[0].pid, SIGTERM);
    ASSERT_TRUE(WaitExited(copies[0]));
    EXPECT_TRUE(WIFEXITED(copies[0].status));
    EXPECT_EQ(WEXITSTATUS(copies[0].status), 0) << Output(copies[0]);
    EXPECT_THAT(Output(copies[0]), Not(HasSubstr("question box")));
    EXPECT_TRUE(std::filesystem::exists(folders.DataFile("Tree.dat")));
    EXPECT_THAT(folders.ReadSettings(), HasSubstr("[Window]"));
}

TEST_F(SingleInstanceAppTest, OfManyStartsAtOnceExactlyOneStaysAndAKilledOneLeavesNoLockBehind) {
    constexpr int kStarts = 8;
    for (int i = 0; i < kStarts; ++i)
        Start();
    // The losers end by themselves; the winner runs until it is told to end.
    for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
        int running = 0;
        for (Copy& c : copies)
            running += Poll(c) ? 0 : 1;
        if (running <= 1)
            break;
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::size_t> running;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!Poll(copies[i])) {
            running.push_back(i);
        } else {
            EXPECT_THAT(Output(copies[i]), HasSubstr(kMessage)) << "copy " << i;
        }
    }
    ASSERT_EQ(running.size(), 1u);
    Copy& winner = copies[running[0]];
    ASSERT_TRUE(WaitReady(winner)) << Output(winner);

    // Killed outright: the lock goes with the process.
    kill(winner.pid, SIGKILL);
    ASSERT_TRUE(WaitExited(winner));
    Copy& next = Start();
    EXPECT_TRUE(WaitReady(next)) << Output(next);
    EXPECT_THAT(Output(next), Not(HasSubstr(kMessage)));
}

TEST_F(SingleInstanceAppTest, ACopyUnderAnotherNameIsAnotherProgram) {
    const std::string renamed = run / "Watcher";
    std::filesystem::copy_file(VANTRY_EXECUTABLE, renamed);
    chmod(renamed.c_str(), 0755);
    Copy& first = Start();
    ASSERT_TRUE(WaitReady(first)) << Output(first);
    // Its own settings and data, or the two would share one history.
    env.Set("XDG_CONFIG_HOME", run / "other-config");
    env.Set("XDG_DATA_HOME", run / "other-data");
    Copy& other = Start(renamed);
    EXPECT_TRUE(WaitReady(other)) << Output(other);
    EXPECT_THAT(Output(other), Not(HasSubstr(kMessage)));
}

TEST_F(SingleInstanceAppTest, WithoutADisplayOneLineSaysSoAndTheExitStatusIsOne) {
    const struct {
        const char* display;  // null: not set
        const char* says;
    } cases[] = {{nullptr, "vantry: cannot show the window: no display (DISPLAY is not set); "},
                 // A display number nobody serves: the plugin itself fails to connect.
                 {":65000", "vantry: cannot show the window: the display \":65000\" cannot be opened; "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "unset");
        env.Unset("QT_QPA_PLATFORM");
        env.Unset("WAYLAND_DISPLAY");
        if (c.display != nullptr) {
            env.Set("DISPLAY", c.display);
        } else {
            env.Unset("DISPLAY");
        }
        Copy& copy = Start();
        ASSERT_TRUE(WaitExited(copy));
        EXPECT_TRUE(WIFEXITED(copy.status));
        EXPECT_EQ(WEXITSTATUS(copy.status), 1);
        const std::string output = Output(copy);
        EXPECT_THAT(output, testing::StartsWith(c.says));
        EXPECT_THAT(output, HasSubstr("scripts/with-x"));
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

}  // namespace
}  // namespace vantry::test
