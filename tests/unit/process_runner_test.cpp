// PosixProcessRunner against real programs: what comes back, how failures and deadlines look,
// and that nothing is left behind (processes, zombies, descriptors).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessRunner.h"

namespace vantry {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

constexpr auto kGenerous = 20s;  // for programs that end by themselves

int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// True when no child of ours is left to reap (none running, no zombie).
bool NoChildrenLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Waits a bounded while for a process to be gone or dead (a zombie of some other parent).
bool EndsSoon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            return true;
        const size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

struct RunCase {
    const char* name;
    std::vector<std::string> argv;
    Outcome outcome;
    int exitCode;
    std::string out, err;
};

class ProcessRunnerCases : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProcessRunnerCases, GivesOutputStatusAndErrorText) {
    const RunCase& c = GetParam();
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run(c.argv, kGenerous);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome == Outcome::Exited) {
        EXPECT_EQ(r.exitCode, c.exitCode);
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(NoChildrenLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessRunnerCases,
    ::testing::Values(RunCase{"Echo", {"echo", "hello world"}, Outcome::Exited, 0, "hello world\n", ""},
                      RunCase{"BothStreamsAndExitCode",
                              {"sh", "-c", "printf out; printf err >&2; exit 3"},
                              Outcome::Exited,
                              3,
                              "out",
                              "err"},
                      // 127 from the program itself is an exit code, not a failure to start.
                      RunCase{"ExitCode127", {"sh", "-c", "exit 127"}, Outcome::Exited, 127, "", ""},
                      RunCase{
                          "KilledBySignal", {"sh", "-c", "kill -TERM $$"}, Outcome::Signalled, -1, "", ""},
                      // No shell in between: arguments arrive as they are.
                      RunCase{"ArgumentsVerbatim",
                              {"printf", "%s|", "a b", "$HOME;*", "'\"", ""},
                              Outcome::Exited,
                              0,
                              "a b|$HOME;*|'\"||",
                              ""}),
    [](const ::testing::TestParamInfo<RunCase>& tp) { return std::string(tp.param.name); });

TEST(ProcessRunner, StandardInputIsNotOurs) {
    // Our standard input becomes a pipe that never delivers: a program reading the caller's
    // input would wait on it until the deadline, one reading /dev/null ends at once.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run({"cat"}, 5s);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.out, "");
}

TEST(ProcessRunner, WorksWhenOurStandardDescriptorsAreClosed) {
    // A service may run with 0, 1 and 2 closed; the pipes then get those numbers.
    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE(saved[fd], 0);
    }
    for (int fd = 0; fd < 3; ++fd)
        ::close(fd);
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run({"sh", "-c", "printf out; printf err >&2; read x; echo $?"}, 5s);
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(saved[fd], fd);
        ::close(saved[fd]);
    }
    EXPECT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.out, "out1\n") << "read hits the end of /dev/null";
    EXPECT_EQ(r.err, "err");
}

TEST(ProcessRunner, ProgramsThatCannotStartAreNoExitCode) {
    char dir[] = "/tmp/vantry-runner-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string notExecutable = std::string(dir) + "/data.txt";
    std::ofstream(notExecutable) << "#!/bin/sh\necho should not run\n";

    const std::vector<std::vector<std::string>> cases = {
        {"vantry-no-such-program-4711"}, {"/nonexistent-dir/prog"}, {notExecutable}, {}, {""}};
    PosixProcessRunner runner;
    for (const auto& argv : cases) {
        const ProcessResult r = runner.Run(argv, kGenerous);
        EXPECT_EQ(r.outcome, Outcome::StartFailed) << (argv.empty() ? "(empty argv)" : argv[0]);
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_TRUE(NoChildrenLeft());
    std::remove(notExecutable.c_str());
    ::rmdir(dir);
}

TEST(ProcessRunner, DeadlineKillsAndReaps) {
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run({"sleep", "30"}, 200ms);
    EXPECT_EQ(r.outcome, Outcome::TimedOut);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcessRunner, DeadlineKillsTheWholeProcessGroup) {
    PosixProcessRunner runner;
    // The background sleep is a grandchild; it reports its pid before the shell blocks.
    const ProcessResult r = runner.Run({"sh", "-c", "sleep 30 & echo $!; wait"}, 300ms);
    ASSERT_EQ(r.outcome, Outcome::TimedOut);
    const pid_t grandchild = static_cast<pid_t>(std::atol(r.out.c_str()));
    ASSERT_GT(grandchild, 0) << r.out;
    EXPECT_TRUE(EndsSoon(grandchild));
    EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcessRunner, TheEndOfTheRunEndsAProgramLongBeforeItsDeadline) {
    // A minute-long deadline: were the end not seen, sleep would exit normally after 30 s.
    int end[2];
    ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
    PosixProcessRunner runner;
    runner.SetCancelFd(end[0]);
    std::thread ender([&] {
        std::this_thread::sleep_for(100ms);
        ::close(end[1]);  // as the program's end pipe is closed
    });
    const ProcessResult during = runner.Run({"sh", "-c", "sleep 30 & wait"}, 60s);
    ender.join();
    EXPECT_EQ(during.outcome, Outcome::TimedOut);
    // Once the run has ended, a program started later is ended at once.
    const ProcessResult after = runner.Run({"sleep", "30"}, 60s);
    EXPECT_EQ(after.outcome, Outcome::TimedOut);
    EXPECT_TRUE(NoChildrenLeft());
    runner.SetCancelFd(-1);
    ::close(end[0]);
    EXPECT_TRUE(runner.Run({"true"}, 5s).Ok()) << "without it, programs run as before";
}

TEST(ProcessRunner, ChildThatClosesItsOutputStillMeetsTheDeadline) {
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run({"sh", "-c", "exec >&- 2>&-; sleep 30"}, 200ms);
    EXPECT_EQ(r.outcome, Outcome::TimedOut);
    EXPECT_TRUE(NoChildrenLeft());
}

TEST(ProcessRunner, GrandchildHoldingThePipeDoesNotHideTheExitStatus) {
    PosixProcessRunner runner;
    const ProcessResult r = runner.Run({"sh", "-c", "sleep 30 & echo $!; exit 4"}, 300ms);
    EXPECT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.exitCode, 4);
    const pid_t grandchild = static_cast<pid_t>(std::atol(r.out.c_str()));
    ASSERT_GT(grandchild, 0) << r.out;
    EXPECT_TRUE(EndsSoon(grandchild)) << "the leftover in the program's group is ended";
}

TEST(ProcessRunner, MegabytesOnBothStreamsDoNotDeadlock) {
    PosixProcessRunner runner;
    // Standard error first: a reader that waits for the end of standard output would block here.
    const ProcessResult r = runner.Run(
        {"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 3145728 /dev/zero | tr '\\0' o"},
        kGenerous);
    ASSERT_EQ(r.outcome, Outcome::Exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.size(), 1048576u);
    EXPECT_EQ(r.out.size(), 3145728u);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
}

TEST(ProcessRunner, OutputBeyondTheLimitEndsTheRun) {
    PosixProcessRunner runner(1 << 20);
    // A program that floods without end is stopped long before its deadline, with its group.
    const auto t0 = std::chrono::steady_clock::now();
    const ProcessResult flood = runner.Run({"sh", "-c", "yes flood & yes flood >&2; wait"}, kGenerous);
    EXPECT_EQ(flood.outcome, Outcome::TooMuchOutput);
    EXPECT_FALSE(flood.Ok());
    EXPECT_TRUE(flood.out.empty() && flood.err.empty()) << "nothing of it is kept";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kGenerous);

    // Both streams count together; exactly the limit is still a listing.
    const std::vector<std::string> split = {"sh", "-c",
                                            "head -c 524288 /dev/zero >&2; head -c 524288 /dev/zero"};
    const ProcessResult atLimit = runner.Run(split, kGenerous);
    EXPECT_EQ(atLimit.outcome, Outcome::Exited);
    EXPECT_EQ(atLimit.out.size() + atLimit.err.size(), 1u << 20);
    const ProcessResult over =
        runner.Run({"sh", "-c", "head -c 524289 /dev/zero >&2; head -c 524288 /dev/zero"}, kGenerous);
    EXPECT_EQ(over.outcome, Outcome::TooMuchOutput);
}

TEST(ProcessRunner, RunsInItsOwnProcessGroup) {
    PosixProcessRunner runner;
    // $$ is the shell; field 5 of its stat line is its process group.
    const ProcessResult r = runner.Run({"sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat)"}, kGenerous);
    ASSERT_TRUE(r.Ok()) << r.err;
    std::istringstream in(r.out);
    long pid = 0, group = 0;
    in >> pid >> group;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

TEST(ProcessRunner, LeavesNoDescriptorsOpenAndPassesNoneOn) {
    // A descriptor of ours opened without CLOEXEC must not reach the program.
    const int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 0);
    PosixProcessRunner runner;
    const int before = OpenDescriptors();
    for (int i = 0; i < 5; ++i) {
        runner.Run({"true"}, kGenerous);
        runner.Run({"vantry-no-such-program-4711"}, kGenerous);
        runner.Run({"sleep", "30"}, 50ms);
    }
    EXPECT_EQ(OpenDescriptors(), before);

    const ProcessResult r = runner.Run({"sh", "-c", "ls /proc/$$/fd"}, kGenerous);
    ASSERT_TRUE(r.Ok()) << r.err;
    std::istringstream in(r.out);
    std::string fd;
    std::vector<std::string> fds;
    while (in >> fd)
        fds.push_back(fd);
    EXPECT_FALSE(fds.empty());
    for (const auto& f : fds)
        EXPECT_NE(f, std::to_string(ours)) << "inherited: " << r.out;
    ::close(ours);
    EXPECT_TRUE(NoChildrenLeft());
}

}  // namespace
}  // namespace vantry
