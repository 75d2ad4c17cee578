// One copy per executable base name, also under a start race and after a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "platform/SingleInstance.h"

namespace vantry::test {
namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() {
        char tmpl[] = "/tmp/vantry-single-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~SingleInstanceTest() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST(InstanceNameTest, BaseNameWithoutExtensionRestLowerCase) {
    EXPECT_EQ(InstanceName("/usr/bin/vantry"), "vantry");
    EXPECT_EQ(InstanceName("/opt/VANTRY.bin"), "Vantry");
    EXPECT_EQ(InstanceName("Vantry2.EXE"), "Vantry2");
    EXPECT_EQ(InstanceName("/x/.hidden"), ".hidden");
}

TEST_F(SingleInstanceTest, SameNameExcludesOtherNamesDoNot) {
    SingleInstance first(dir, "Vantry");
    ASSERT_TRUE(first.Acquired());
    // flock is per open file description: a second open in this process conflicts too.
    EXPECT_FALSE(SingleInstance(dir, "Vantry").Acquired());
    EXPECT_TRUE(SingleInstance(dir, "Vantry2").Acquired());
}

TEST_F(SingleInstanceTest, ExactlyOneWinnerUnderAStartRace) {
    constexpr int kCopies = 20;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::vector<pid_t> pids;
    for (int i = 0; i < kCopies; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[1]);
            char go;
            // Every copy waits for the same signal, then all try at once.
            if (::read(pipeFds[0], &go, 1) < 0)
                ::_exit(3);
            SingleInstance me(dir, "Vantry");
            const bool won = me.Acquired();
            ::usleep(200000);  // hold the lock while the others try
            ::_exit(won ? 0 : 1);
        }
        pids.push_back(pid);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);  // EOF releases them all at once
    int winners = 0;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++winners;
    }
    EXPECT_EQ(winners, 1);
}

TEST_F(SingleInstanceTest, KilledCopyLeavesNoStaleLock) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstance me(dir, "Vantry");
        const char ok = me.Acquired() ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(3);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_FALSE(SingleInstance(dir, "Vantry").Acquired());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(SingleInstance(dir, "Vantry").Acquired());
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace vantry::test
