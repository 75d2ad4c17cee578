#include "platform/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace vantry {
namespace {

using Clock = std::chrono::steady_clock;

// Closes on scope exit; -1 means nothing to close.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
    bool Open() {
        int fds[2];
        // CLOEXEC so that a program started by another thread meanwhile does not inherit our ends.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read.Reset(fds[0]);
        write.Reset(fds[1]);
        return true;
    }
};

// Owns the attribute objects of one spawn.
class SpawnSetup {
  public:
    SpawnSetup() {
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
        okAttr_ = posix_spawnattr_init(&attr_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (okActions_)
            posix_spawn_file_actions_destroy(&actions_);
        if (okAttr_)
            posix_spawnattr_destroy(&attr_);
    }

    bool Prepare(int outWrite, int errWrite) {
        if (!okActions_ || !okAttr_)
            return false;
        bool ok = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions_, outWrite, STDOUT_FILENO) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions_, errWrite, STDERR_FILENO) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors the rest of the program opened without CLOEXEC stay ours.
        ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
#endif
        // The child's own process group, so a time-out can kill everything it started; a clean
        // signal mask and default dispositions, whatever the calling thread has.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
            sigaddset(&defaults, sig);
        }
        ok = ok && posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
             posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
             posix_spawnattr_setflags(
                 &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
        return ok;
    }

    const posix_spawn_file_actions_t* Actions() const {
        return &actions_;
    }
    const posix_spawnattr_t* Attr() const {
        return &attr_;
    }

  private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool okActions_ = false, okAttr_ = false;
};

// A descriptor that becomes readable when the child exits, or -1 where the kernel has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// Reaps the child if it has exited; true once it has.
bool TryReap(pid_t pid, int& status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return true;  // not ours any more: nothing left to wait for
    }
}

void Reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads what is there; closes the descriptor at end of file or on error. `room` is what may
// still be taken; a read beyond it sets `over` and stops.
void Drain(Fd& fd, std::string& into, std::size_t& room, bool& over) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n > 0) {
            if (static_cast<size_t>(n) > room) {
                over = true;
                return;
            }
            room -= static_cast<size_t>(n);
            into.append(buf, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buf)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        fd.Close();
        return;
    }
}

void FillStatus(ProcessResult& r, int status) {
    if (WIFEXITED(status)) {
        r.outcome = ProcessResult::Outcome::Exited;
        r.exitCode = WEXITSTATUS(status);
    } else {
        r.outcome = ProcessResult::Outcome::Signalled;
        r.exitCode = -1;
    }
}

}  // namespace

ProcessResult PosixProcessRunner::Run(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty())
        return result;

    Pipe out, err;
    if (!out.Open() || !err.Open())
        return result;
    SpawnSetup setup;
    if (!setup.Prepare(out.write.Get(), err.write.Get()))
        return result;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec (missing program, no permission) as the return value here,
    // which keeps it apart from a program that itself exits with 127. posix_spawnp takes a name
    // with a '/' as it stands.
    if (posix_spawnp(&pid, args[0], setup.Actions(), setup.Attr(), args.data(), environ) != 0)
        return result;
    out.write.Close();
    err.write.Close();
    ::fcntl(out.read.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err.read.Get(), F_SETFL, O_NONBLOCK);

    Fd pidFd(OpenPidFd(pid));
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    bool exited = false;
    std::size_t room = limit_;
    bool over = false;

    // Until the child has exited and both pipes are at end of file, or the deadline passes.
    // A grandchild may hold the pipes open after the child exits; the deadline bounds that too.
    const int cancel = cancelFd_.load();
    bool cancelled = false;
    while (!over && !cancelled && (!exited || out.read.Get() >= 0 || err.read.Get() >= 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[4];
        nfds_t n = 0;
        if (cancel >= 0)
            fds[n++] = {cancel, POLLIN, 0};
        if (out.read.Get() >= 0)
            fds[n++] = {out.read.Get(), POLLIN, 0};
        if (err.read.Get() >= 0)
            fds[n++] = {err.read.Get(), POLLIN, 0};
        const bool watchPid = !exited && pidFd.Get() >= 0;
        if (watchPid)
            fds[n++] = {pidFd.Get(), POLLIN, 0};
        // Without a pid descriptor, look at the child every few milliseconds.
        int wait = static_cast<int>(std::min<long long>(left.count() + 1, 1000 * 1000));
        if (!exited && pidFd.Get() < 0)
            wait = std::min(wait, 10);
        const int ready = ::poll(fds, n, wait);
        if (ready < 0 && errno != EINTR)
            break;
        cancelled = cancel >= 0 && ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        if (out.read.Get() >= 0)
            Drain(out.read, result.out, room, over);
        if (err.read.Get() >= 0 && !over)
            Drain(err.read, result.err, room, over);
        if (!exited)
            exited = TryReap(pid, status);
    }

    // The whole group ends, and nothing it printed is kept.
    const auto endAs = [&](ProcessResult::Outcome outcome) {
        ::kill(-pid, SIGKILL);
        if (!exited)
            Reap(pid, status);
        result = ProcessResult{};
        result.outcome = outcome;
        return result;
    };
    // Whatever it printed is not a listing we can use, and holding more of it is the risk.
    if (over)
        return endAs(ProcessResult::Outcome::TooMuchOutput);
    // The run of the program is ending: what this one printed so far is no whole answer.
    if (cancelled)
        return endAs(ProcessResult::Outcome::TimedOut);
    if (!exited)
        exited = TryReap(pid, status);
    if (!exited) {
        // Still running at the deadline: the whole group goes.
        ::kill(-pid, SIGKILL);
        Reap(pid, status);
        result.outcome = ProcessResult::Outcome::TimedOut;
        result.exitCode = -1;
        return result;
    }
    if (out.read.Get() >= 0 || err.read.Get() >= 0)
        ::kill(-pid, SIGKILL);  // leftovers holding the pipes
    FillStatus(result, status);
    return result;
}

}  // namespace vantry
