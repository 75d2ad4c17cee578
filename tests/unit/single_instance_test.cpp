// One copy per executable base name, also under a start race and after a crash.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/SingleInstance.h"

namespace vantry::test {
namespace {

// Exercises the lock that lets one holder per name in, first within one process, then between
// forked ones, and then the choice of the folder the lock lives in. The fixture gives each of its
// tests a fresh folder under /tmp and deletes it afterwards, so no test meets another's lock file.
// Forked children report through exit codes or a pipe and leave by _exit or a signal, so they
// never run the fixture's destructor and delete the folder under the parent. The folder tests
// change XDG_RUNTIME_DIR through RuntimeEnv, which puts the old value back.
class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vantry-single-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~SingleInstanceTest() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// Only the letters after the first are lowered, so "vantry" and "Vantry" stay two different names.
// A leading dot does not start an extension: ".hidden" comes back whole.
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
    // The temporary gives its lock up at the end of the statement; first still holds "Vantry"
    // meanwhile.
    EXPECT_TRUE(SingleInstance(dir, "Vantry2").Acquired());
}

// The pipe is the starting gun: no byte is ever written, and read returns 0 once the last write
// end is closed. Each child therefore closes its own copy of the write end first, or the EOF would
// never come.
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
        // Exit code 0 means won, 1 means refused and 3 means the wait itself failed, so a broken
        // child is not taken for a winner.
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
        // The answer is sent only after the attempt, so once the parent has read 'y' the lock is
        // known to be held; pause then keeps the child alive with it.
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
    // The child has been reaped by now. Without that wait this attempt could run while the killed
    // process still holds its lock.
    EXPECT_TRUE(SingleInstance(dir, "Vantry").Acquired());
    ::close(ready[0]);
    ::close(ready[1]);
}

// A refusal has two meanings that callers tell apart by Error(): text when the lock file cannot be
// used, empty when another holder has it.
TEST_F(SingleInstanceTest, AnUnusableLockIsAnErrorWithItsReasonNeverAnotherCopy) {
    struct LockCase {
        const char* what;
        // Puts the obstacle at the lock file's path before the lock is tried.
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    const LockCase cases[] = {
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "cannot be opened"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link", [](const std::string& p) { std::filesystem::create_symlink("/tmp", p); },
         "cannot be opened"},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/Vantry.lock";
        // Clears the previous round's obstacle; in the first round there is nothing to remove,
        // which is no error.
        std::filesystem::remove_all(path);
        c.make(path);
        const SingleInstance lock(dir, "Vantry");
        EXPECT_FALSE(lock.Acquired());
        EXPECT_NE(lock.Error().find(c.reason), std::string::npos) << lock.Error();
        EXPECT_NE(lock.Error().find(path), std::string::npos) << lock.Error();
    }
    std::filesystem::remove_all(dir + "/Vantry.lock");
    const SingleInstance first(dir, "Vantry");
    const SingleInstance second(dir, "Vantry");
    EXPECT_TRUE(first.Error().empty());
    EXPECT_FALSE(second.Acquired());
    EXPECT_TRUE(second.Error().empty()) << "a copy that runs is no error";
}

// Sets or clears XDG_RUNTIME_DIR for one test.
class RuntimeEnv {
  public:
    // Null means unset. The old value is copied into a string because the pointer from getenv may
    // not survive the setenv that follows.
    explicit RuntimeEnv(const char* value) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            saved_ = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeEnv() {
        if (saved_)
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

  private:
    // Empty when the variable was not set at all, which differs from set to an empty string.
    std::optional<std::string> saved_;
};

TEST_F(SingleInstanceTest, OnlyAPrivateFolderHoldsTheLock) {
    const std::string priv = dir + "/private";
    const std::string open = dir + "/open";
    const std::string file = dir + "/file";
    // The modes are set by chmod afterwards because the umask would otherwise have a say in them.
    std::filesystem::create_directory(priv);
    std::filesystem::create_directory(open);
    ::chmod(priv.c_str(), 0700);
    ::chmod(open.c_str(), 0755);
    std::ofstream(file) << "x";
    struct EnvCase {
        std::string value;
        std::string expected;  // the folder, or a part of the reason
    };
    const EnvCase cases[] = {
        {priv, priv},
        {open.c_str(), "open to other users (mode 0755)"},
        {file.c_str(), "is not a folder"},
        {"relative/run", "not an absolute path"},
        {dir + "/missing", "No such file or directory"},
    };
    // A variable that is set but unusable gives an error; the lookup does not move on to a folder
    // below dir.
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.value);
        const RuntimeEnv env(c.value.c_str());
        std::string error;
        const std::string folder = RuntimeFolder(&error, dir);
        // The result picks the check, so a folder accepted by mistake is compared with a reason
        // text and fails.
        if (folder.empty()) {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        } else {
            EXPECT_EQ(folder, c.expected);
        }
        // This constructor finds the folder itself and must come to the same verdict as the direct
        // call above.
        const SingleInstance lock("Vantry");
        EXPECT_EQ(lock.Acquired(), !folder.empty());
        EXPECT_EQ(lock.Error().empty(), !folder.empty()) << lock.Error();
    }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPerUserFolderIsMadeAndChecked) {
    const RuntimeEnv env(nullptr);
    if (std::filesystem::exists("/run/user/" + std::to_string(::geteuid())))
        GTEST_SKIP() << "this user has a session folder, which comes first";
    // For user id 1000 this is dir/vantry-1000.
    const std::string own = dir + "/vantry-" + std::to_string(::geteuid());
    std::string error;
    EXPECT_EQ(RuntimeFolder(&error, dir), own) << error;
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // Made by somebody else beforehand: open to others, or only a link to a folder.
    ::chmod(own.c_str(), 0777);
    // The folder exists now, so this call checks instead of creating, and it refuses the mode
    // rather than repairing it.
    EXPECT_EQ(RuntimeFolder(&error, dir), "");
    EXPECT_NE(error.find("mode 0777"), std::string::npos) << error;
    std::filesystem::remove(own);
    std::filesystem::create_directory(dir + "/elsewhere");
    ::chmod((dir + "/elsewhere").c_str(), 0700);
    // The target is private and owned by this user, so only the link itself can be the reason for
    // the refusal.
    std::filesystem::create_directory_symlink(dir + "/elsewhere", own);
    error.clear();
    EXPECT_EQ(RuntimeFolder(&error, dir), "");
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace vantry::test
