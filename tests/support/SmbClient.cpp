/*
 * Drives a real smbclient process: commands go in through a fifo, and the answers are read back
 * from the file that collects its output. The constructor starts the process without waiting for
 * the connection, so WaitConnected comes first, then one Command or OpenFile at a time. Both note
 * the output's length before they write and search only from there, so an earlier answer cannot
 * match.
 */
#include "support/SmbClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/PrivateSamba.h"

namespace vantry::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kDisconnected = "NT_STATUS_CONNECTION_DISCONNECTED";

std::atomic<int> clientCount{0};

}  // namespace

SmbClient::SmbClient(const PrivateSamba& samba, std::string ip, std::string share, std::string user,
                     std::string password)
    : ip_(std::move(ip)) {
    // The pid separates test processes and the counter separates clients within one: the first
    // client of process 812 gets client-812-0.in and client-812-0.out.
    const std::string base =
        samba.Dir() + "/client-" + std::to_string(getpid()) + "-" + std::to_string(clientCount.fetch_add(1));
    fifo_ = base + ".in";
    out_ = base + ".out";
    if (mkfifo(fifo_.c_str(), 0600) != 0)
        return;
    // Opening a fifo read/write never blocks on Linux, and as we are a reader too a write can
    // neither block for ever nor raise SIGPIPE once smbclient has gone.
    fifoFd_ = open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifoFd_ < 0)
        return;
    // With its output going to a file, stdio would buffer whole blocks; stdbuf makes it line by
    // line, so the polling methods see each answer promptly.
    std::vector<std::string> argv = {"stdbuf",
                                     "-oL",
                                     "-eL",
                                     "smbclient",
                                     "-s",
                                     samba.ClientConfPath(),
                                     "-p",
                                     std::to_string(samba.Port()),
                                     "//" + ip_ + "/" + share};
    if (user.empty()) {
        argv.push_back("-N");
    } else {
        argv.push_back("-U");
        argv.push_back(user + "%" + password);
    }
    pid_ = proc::Spawn(argv, fifo_, out_);
    // A failed start counts as an exit, so Running() and WaitExit() answer without waiting on pid
    // -1.
    exited_ = pid_ < 0;
}

SmbClient::~SmbClient() {
    End();
    // End() has closed the input, so smbclient normally leaves by itself; force is used only after
    // five seconds.
    if (pid_ > 0 && !WaitExit(5s))
        proc::End(pid_, 2s);
    if (!fifo_.empty())
        unlink(fifo_.c_str());
    if (!out_.empty())
        unlink(out_.c_str());
}

bool SmbClient::Running() {
    if (exited_)
        return false;
    // A zero timeout just polls. Success also reaps the child, so the result is kept in exited_
    // and the pid is not waited for again.
    if (proc::WaitExit(pid_, 0ms))
        exited_ = true;
    return !exited_;
}

bool SmbClient::WaitExit(std::chrono::milliseconds timeout) {
    if (exited_)
        return true;
    exited_ = proc::WaitExit(pid_, timeout);
    return exited_;
}

void SmbClient::End() {
    // The descriptor was opened close-on-exec, so smbclient holds no copy of it that would keep
    // the fifo open for writing and hold back end of input.
    if (fifoFd_ >= 0)
        close(fifoFd_);
    fifoFd_ = -1;
}

std::string SmbClient::Output() const {
    std::ifstream in(out_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SmbClient::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                              std::size_t from) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The output is checked before the deadline, so even a zero timeout gets one look.
        const std::string out = Output();
        if (out.size() > from && out.find(text, from) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool SmbClient::WaitConnected(std::chrono::milliseconds timeout) {
    // smbclient prints this once the tree connect has worked, just before it reads commands.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (Output().find("Try \"help\"") != std::string::npos)
            return true;
        if (!Running() || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

bool SmbClient::Command(const std::string& line, const std::string& expect,
                        std::chrono::milliseconds timeout) {
    if (fifoFd_ < 0 || !Running())
        return false;
    // Taken before the write, because the answer may arrive before the loop below is done.
    const std::size_t from = Output().size();
    // smbclient runs the lines it has buffered only when more input arrives, so one command per
    // write, and the caller waits for its answer before the next.
    const std::string text = line + "\n";
    std::size_t done = 0;
    const auto deadline = Clock::now() + timeout;
    while (done < text.size()) {
        // The fifo is non-blocking: a short write continues from done, and a full fifo gives
        // EAGAIN and waits in poll for room.
        const ssize_t n = write(fifoFd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Also keeps a negative timeout from poll, which would then wait without limit.
        if (left.count() <= 0)
            return false;
        pollfd p{fifoFd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    // Without an expected text, true means only that the line was written, not that smbclient has
    // run it.
    if (expect.empty())
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Writing may have used up the time; clamped to 0, the wait still looks once.
    return WaitForOutput(expect, std::max(left, 0ms), from);
}

int SmbClient::OpenFile(const std::string& name, std::chrono::milliseconds timeout) {
    const std::size_t from = Output().size();
    if (!Command("open " + name))
        return -1;
    // "open file \readme.txt: for read/write fnum 1", or "Failed to open file \x. NT_STATUS_..."
    const std::string ok = "open file \\" + name + ": for read/write fnum ";
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string out = Output();
        const auto at = out.find(ok, from);
        if (at != std::string::npos) {
            const auto digits = at + ok.size();
            // The number is read only once its line is complete, since "fnum 1" could be the start
            // of "fnum 12".
            if (out.find('\n', digits) != std::string::npos)
                return std::atoi(out.c_str() + digits);
        }
        if (out.find("Failed to open file", from) != std::string::npos)
            return -1;
        if (Clock::now() >= deadline || !Running())
            return -1;
        std::this_thread::sleep_for(10ms);
    }
}

bool SmbClient::SawDisconnection() const {
    return Output().find(kDisconnected) != std::string::npos;
}

bool SmbClient::WaitForDisconnection(std::chrono::milliseconds timeout) {
    if (SawDisconnection())
        return true;
    // An idle client may not have noticed the loss yet, so a command makes it use the connection.
    // Its result is ignored: only the status text in the output counts.
    if (Running())
        Command("ls");
    return WaitForOutput(kDisconnected, timeout);
}

}  // namespace vantry::test
