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
        hook = hook_;
    }
    hook();
}

std::string StreamRequest(TAgentStream* stream, std::string_view command) {
    if (stream == nullptr || command.size() > kMaxAgentCommand)
        return {};
    std::string reply = stream->Request(command);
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

bool TSocketAgentStream::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0;
}

bool TSocketAgentStream::Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = OpenSocket();
    return fd_ >= 0;
}

bool TSocketAgentStream::WriteBlock(std::string_view command) {
    // The command with its terminating zero in a zeroed 100-byte buffer, then one more zero.
    char block[kAgentBlockSize] = {};
    std::memcpy(block, command.data(), command.size());
    if (fd_ < 0)
        return false;
    return SendWithDeadline(fd_, block, sizeof block, std::chrono::steady_clock::now() + timeouts_.io);
}

long TSocketAgentStream::ReadPiece(char* buffer) {
    if (fd_ < 0)
        return -1;
    const int ready = WaitForSocket(fd_, POLLIN, std::chrono::steady_clock::now() + timeouts_.io);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return 0;  // the agent fell silent
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, kAgentReadPiece, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

std::string TSocketAgentStream::Request(std::string_view command) {
    if (command.size() > kMaxAgentCommand)
        return {};
    bool failed = false;
    std::string reply;
    std::function<void()> offline;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed write still goes on to read: whatever the agent sends is taken.
        if (!WriteBlock(command))
            failed = true;
        for (;;) {
            if (fd_ >= 0) {
                pollfd p{fd_, POLLIN, 0};
                while (::poll(&p, 1, PollMs(timeouts_.readyWait)) < 0 && errno == EINTR) {
                }
            }
            char buffer[kAgentReadPiece];
            std::memset(buffer, 0, sizeof buffer);
            const long n = ReadPiece(buffer);
            if (n < 0)
                failed = true;
            // Up to the first zero byte, all 100 when there is none.
            reply.append(buffer, ::strnlen(buffer, sizeof buffer));
            if (reply.size() >= 2 && reply[reply.size() - 1] == '\r' && reply[reply.size() - 2] == '\r') {
                reply.resize(reply.size() - 2);
                break;
            }
            if (n <= 0)
                break;
        }
        if (failed)
            offline = offline_;
    }
    if (offline)
        offline();
    return reply;
}

}  // namespace vantry
