/*
 * Sends a command to an agent over a stream socket as one fixed-size block and collects the reply
 * piece by piece until it ends in CR CR. Request holds mutex_ for the whole exchange: it first
 * checks for a connection closed while idle, then writes, then alternates waiting and reading. A
 * failure closes the socket, records the reason and yields an empty reply. Callbacks are copied
 * under a lock and run after it is released, so they may call back into the stream. StreamRequest
 * adds a null check and a run of the pending-events hook.
 */
#include "platform/AgentStream.h"

#include "platform/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vantry {

namespace {

// A deadline already past must become 0, since poll takes a negative time-out as "wait for ever".
// The upper cap keeps the value within an int.
int PollMs(std::chrono::milliseconds ms) {
    return ms.count() < 0 ? 0 : static_cast<int>(std::min<long long>(ms.count(), 1 << 30));
}

}  // namespace

void TAgentStream::SetPendingEventsHook(std::function<void()> processPendingEvents) {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook_ = std::move(processPendingEvents);
    hookThread_ = std::this_thread::get_id();
}

void TAgentStream::ProcessPendingEventsOnce() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex_);
        if (!hook_ || std::this_thread::get_id() != hookThread_)
            return;
        // Running a copy outside the lock lets the hook replace or remove itself through
        // SetPendingEventsHook without deadlocking.
        hook = hook_;
    }
    hook();
}

std::string StreamRequest(TAgentStream* stream, std::string_view command) {
    if (stream == nullptr || command.size() > kMaxAgentCommand)
        return {};
    std::string reply = stream->Request(command);
    // Request has released the stream's lock by now, so events run here may use the same stream.
    stream->ProcessPendingEventsOnce();
    return reply;
}

TSocketAgentStream::TSocketAgentStream(int fd, AgentTimeouts timeouts) : fd_(fd), timeouts_(timeouts) {}

TSocketAgentStream::~TSocketAgentStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TSocketAgentStream::SetOfflineHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    offline_ = std::move(handler);
}

// Tells whether a descriptor is held, not whether the agent is still there: a close by the agent
// shows up at the next request. The call waits while an exchange holds the lock.
bool TSocketAgentStream::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0;
}

std::string TSocketAgentStream::LastFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFailure_;
}

bool TSocketAgentStream::Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    // An OpenSocket that returns -1 without setting errno, as the base one does, then yields 0,
    // and the message carries no unrelated system error.
    errno = 0;
    fd_ = OpenSocket();
    const int error = errno;
    // Counts idle time from the opening, so a fresh connection is not judged by the exchange
    // before it.
    lastExchange_ = std::chrono::steady_clock::now();
    openFailure_ = fd_ >= 0 ? std::string() : DescribeOpenFailure(error);
    return fd_ >= 0;
}

std::string TSocketAgentStream::OpenFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openFailure_;
}

// Reopen calls this with mutex_ held, so an override must not call Connected, LastFailure or other
// methods that lock.
std::string TSocketAgentStream::DescribeOpenFailure(int error) const {
    return error == 0 ? std::string("the agent cannot be reached")
                      : "the agent cannot be reached (" + std::string(std::strerror(error)) + ")";
}

void TSocketAgentStream::SetEndFd(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor is borrowed: it is polled but not closed here. A change waits for a running
    // exchange to finish.
    endFd_ = fd;
}

void TSocketAgentStream::SetStopFd(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopFd_ = fd;
}

int TSocketAgentStream::WaitReadable(std::chrono::steady_clock::time_point deadline, bool* ending) {
    for (;;) {
        // Recomputed from the fixed deadline on each turn, so signals cannot lengthen the wait.
        // Rounding up turns 0.4 ms left into 1 ms rather than an early time-out.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative descriptor is left out by poll.
        pollfd p[3] = {{fd_, POLLIN, 0}, {endFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int r = ::poll(p, 3, PollMs(left));
        if (r < 0 && errno == EINTR)
            continue;
        // Tested before the connection, so an ending session wins even when reply bytes are
        // waiting.
        if (r > 0 && ((p[1].revents & POLLIN) || (p[2].revents & POLLIN))) {
            *ending = true;
            return -1;
        }
        // A hang-up or socket error still returns r > 0, which leaves recv to find out what
        // happened.
        if (r > 0 && (p[0].revents & POLLNVAL))
            return -1;
        return r;
    }
}

void TSocketAgentStream::Break(const std::string& why) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    lastFailure_ = why;
}

void TSocketAgentStream::Distrust(const std::string& why) {
    std::function<void()> offline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Break(why);
        offline = offline_;
    }
    if (offline)
        offline();
}

// Reaching the idle test means the agent closed the connection or the look failed. Idle time runs
// from the last exchange: with the default 2000 ms, a close found after 1500 ms is a failure,
// while one found after 2500 ms opens a new socket and the request goes ahead.
void TSocketAgentStream::ReopenIfClosedWhileIdle() {
    if (fd_ < 0)
        return;
    // A look without waiting: nothing to read (EAGAIN) is the usual answer.
    char byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        // Bytes nobody asked for: whatever the agent sends next cannot be trusted to belong.
        Break("the agent sent data nobody asked for");
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (std::chrono::steady_clock::now() - lastExchange_ < timeouts_.idleReopen) {
        Break("the agent closed the connection");
        return;
    }
    ::close(fd_);
    fd_ = OpenSocket();
    if (fd_ < 0)
        lastFailure_ = "the agent closed the idle connection and cannot be reached again";
}

bool TSocketAgentStream::WriteBlock(std::string_view command) {
    // The command with its terminating zero in a zeroed 100-byte buffer, then one more zero.
    char block[kAgentBlockSize] = {};
    // The copy is unchecked here and relies on Request having refused commands over
    // kMaxAgentCommand. A 4-byte command leaves 97 zero bytes behind it.
    std::memcpy(block, command.data(), command.size());
    if (fd_ < 0)
        return false;
    return SendWithDeadline(fd_, block, sizeof block, std::chrono::steady_clock::now() + timeouts_.io);
}

// Returns the byte count, 0 for silence, -1 for a closed or failed connection and -2 when the
// session is ending.
long TSocketAgentStream::ReadPiece(char* buffer, std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0)
        return -1;
    // What is there is read at once (the wait before each read has usually seen it come); the
    // socket is waited for only when a read would block.
    bool waited = false;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, kAgentReadPiece, MSG_DONTWAIT);
        if (n > 0)
            return static_cast<long>(n);
        if (n == 0)
            return -1;  // closed before its reply was whole
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // A wake-up that still brought nothing to read counts as silence, so one call waits for
        // the socket at most once.
        if (waited)
            return 0;
        bool ending = false;
        // The nearer limit wins: with the defaults, a read begun 12 s into the exchange waits 3 s,
        // not 6.
        const int ready =
            WaitReadable(std::min(deadline, std::chrono::steady_clock::now() + timeouts_.io), &ending);
        if (ending)
            return -2;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;  // the agent fell silent
        waited = true;
    }
}

std::string TSocketAgentStream::Request(std::string_view command) {
    // An oversized command is refused before the connection is touched: nothing breaks and the
    // offline handler does not run.
    if (command.size() > kMaxAgentCommand)
        return {};
    std::string reply;
    std::function<void()> offline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReopenIfClosedWhileIdle();
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + timeouts_.total;
        std::string failure;
        if (fd_ < 0) {
            failure = !openFailure_.empty()  ? openFailure_
                      : lastFailure_.empty() ? std::string("no connection to the agent")
                                             : lastFailure_;
        } else if (!WriteBlock(command)) {
            failure = "the request could not be sent";
        }
        while (failure.empty()) {
            bool ending = false;
            // A time-out here is not yet a failure, because ReadPiece waits again. By default a
            // silent agent therefore fails after about 1 + 6 = 7 s.
            WaitReadable(std::chrono::steady_clock::now() + timeouts_.readyWait, &ending);
            if (ending) {
                failure = "the session is ending";
                break;
            }
            char buffer[kAgentReadPiece];
            // The strnlen below relies on this: after a 30-byte read the zeros behind it stop the
            // scan, and leftovers of an earlier piece cannot join the reply.
            std::memset(buffer, 0, sizeof buffer);
            const long n = ReadPiece(buffer, deadline);
            // Up to the first zero byte, all 100 when there is none.
            reply.append(buffer, ::strnlen(buffer, sizeof buffer));
            // Looks at the collected text, so a CR CR split between two pieces is still found. It
            // comes before the limits below, so a reply completed by this piece is accepted even
            // if it is late or too long.
            if (reply.size() >= 2 && reply[reply.size() - 1] == '\r' && reply[reply.size() - 2] == '\r') {
                reply.resize(reply.size() - 2);
                break;
            }
            // Must precede the n < 0 test, which would also match -2.
            if (n == -2) {
                failure = "the session is ending";
            } else if (n < 0) {
                failure = "the agent closed the connection or the read failed";
            } else if (reply.size() > kMaxAgentReply) {
                failure = "a reply longer than " + std::to_string(kMaxAgentReply) + " bytes";
            } else if (std::chrono::steady_clock::now() >= deadline) {
                failure = "a reply slower than " + std::to_string(timeouts_.total.count()) + " ms";
            } else if (n == 0) {
                failure = "no whole reply in time";
            }
        }
        lastExchange_ = std::chrono::steady_clock::now();
        if (!failure.empty()) {
            // Quotes the command up to its first CR, or whole when it has none.
            Break("\"" + std::string(command.substr(0, command.find('\r'))) + "\": " + failure);
            // A partial reply is thrown away, so callers get a complete text or an empty one.
            reply.clear();
            offline = offline_;
        }
    }
    // Runs for any failure above, including a request made while the connection was already
    // closed.
    if (offline)
        offline();
    return reply;
}

}  // namespace vantry
