/*
 * Notes who calls on a TCP port without talking to them. Listen opens the socket and starts a
 * thread that polls it together with an eventfd, accepts callers, reads their addresses, closes
 * them and posts hand-overs to the dispatcher. Close clears open, writes to the eventfd and joins
 * the thread. The state of one listening period lives in a Run, which queued hand-overs hold only
 * weakly, so those that run after Close do nothing.
 */
#include "platform/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Dispatcher.h"

namespace vantry {

// One listening period: shared with the accepting thread and with the hand-overs still queued.
struct PosixTcpListener::Run {
    int listenFd = -1;
    int wakeFd = -1;
    std::function<void(const TcpPeer&)> onAccept;
    std::atomic<bool> open{true};
    // Hand-overs posted but not yet run. The accepting thread alone raises it, so testing it
    // against kMaxWaiting and then adding one cannot overshoot.
    std::atomic<int> waiting{0};
    std::thread thread;

    // The thread must have been joined by now: it polls both descriptors, and destroying a
    // joinable std::thread ends the program.
    ~Run() {
        if (listenFd >= 0)
            ::close(listenFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
};

namespace {

TcpPeer PeerOf(int fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return TcpPeer{"", std::strerror(errno)};
    if (peer.sin_family != AF_INET)
        return TcpPeer{"", "not an IPv4 caller"};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return TcpPeer{text, ""};
}

}  // namespace

PosixTcpListener::PosixTcpListener(Dispatcher& dispatch) : dispatch_(dispatch) {}

PosixTcpListener::~PosixTcpListener() {
    Close();
}

bool PosixTcpListener::Listening() const {
    return run_ != nullptr;
}

bool PosixTcpListener::Listen(std::uint16_t port, std::function<void(const TcpPeer&)> onAccept,
                              std::string& error) {
    // The new port and onAccept are ignored; the earlier callback stays in use.
    if (run_)
        return true;
    auto run = std::make_shared<Run>();
    run->onAccept = std::move(onAccept);
    run->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    run->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (run->listenFd < 0 || run->wakeFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(run->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_ANY);
    me.sin_port = htons(port);
    if (::bind(run->listenFd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        ::listen(run->listenFd, SOMAXCONN) != 0) {
        error = std::strerror(errno);
        return false;
    }
    Dispatcher& dispatch = dispatch_;
    // The raw pointer is enough for the thread, since Close joins it before letting go of the Run.
    // Queued hand-overs may outlive the Run and take the weak pointer.
    Run* r = run.get();
    std::weak_ptr<Run> weak = run;
    run->thread = std::thread([r, weak, &dispatch] {
        for (;;) {
            pollfd fds[2] = {{r->listenFd, POLLIN, 0}, {r->wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            // The eventfd is only a nudge and is never read; open is what tells the thread to
            // leave.
            if (!r->open.load())
                return;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            const int fd = ::accept4(r->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            TcpPeer peer = PeerOf(fd);
            ::close(fd);
            // With 64 hand-overs waiting, the 65th caller has been closed but is not reported.
            if (r->waiting.load() >= kMaxWaiting)
                continue;
            r->waiting.fetch_add(1);
            dispatch.Post([weak, peer] {
                // Holding the Run during the call keeps onAccept itself alive even if it calls
                // Close.
                std::shared_ptr<Run> alive = weak.lock();
                if (!alive)
                    return;
                alive->waiting.fetch_sub(1);
                if (alive->open.load() && alive->onAccept)
                    alive->onAccept(peer);
            });
        }
    });
    // Set only on success: after a failed Listen, Listening() stays false and ~Run closes whatever
    // was opened.
    run_ = std::move(run);
    return true;
}

void PosixTcpListener::Close() {
    if (!run_)
        return;
    std::shared_ptr<Run> run = std::move(run_);
    run->open.store(false);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(run->wakeFd, &one, sizeof one);
    if (run->thread.joinable())
        run->thread.join();
}

}  // namespace vantry
