/*
 * Opens the TCP or Unix socket to a computer's agent and ties a failure on that connection to the
 * computer's on-line state. EnsureAgentConnection picks the kind by the computer's name, gives the
 * stream its off-line handler and the context's hooks, and only then opens it and stores it in the
 * node. The two connection classes supply just the socket: their OpenSocket calls ConnectTcp or
 * ConnectUnix, which both wait for the connect through Connected. Failure reasons travel in errno,
 * which AgentSocketFailureText turns into advice for the local socket.
 */
#include "netinfo/AgentConnection.h"

#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/ServerList.h"
#include "netinfo/ServerOnline.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

// Going off line shows nothing; SetServerOnline only needs a box for going on line.
class NoBox final : public IMessageBox {
  public:
    BoxAnswer Show(BoxKind, const std::string&) override { return BoxAnswer::Ok; }
};

// Finishes a non-blocking connect: true when it is through within the time.
bool Connected(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
    // A connect can finish at once even on a non-blocking socket, and then there is nothing to
    // wait for.
    if (::connect(fd, address, length) == 0)
        return true;
    // An interrupted connect goes on in the background just like one in progress, so it is waited
    // for here and not started again.
    if (errno != EINPROGRESS && errno != EINTR && errno != EAGAIN)
        return false;
    // The deadline is fixed once so that signals cannot stretch the wait: with 2000 ms allowed and
    // an interruption after 500 ms, the next poll gets about 1500 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Exactly 0 ms left still gets one poll, which returns at once but sees a connect that has
        // just finished.
        if (left.count() < 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            errno = ETIMEDOUT;
        if (r <= 0)
            return false;
        // A socket also turns writable when its connect has failed, so poll alone proves nothing;
        // SO_ERROR holds the real outcome. It goes into errno so that a refused connect reads the
        // same whether it failed at once or later.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return false;
        errno = error;
        return error == 0;
    }
}

// Lets a unique_ptr own the getaddrinfo list, which is then freed on each way out of ConnectTcp,
// the early return of a connected socket included.
struct AddrInfoFree {
    void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

}  // namespace

// The whole text must be a port from 1 to 65535: "4000" is taken, while "4000x", " 4000", "0" and
// "70000" fall back to kAgentPort without a message.
int AgentPort() {
    const char* env = std::getenv("VANTRY_AGENT_PORT");
    if (env == nullptr || *env == '\0')
        return kAgentPort;
    int port = 0;
    const char* end = env + std::strlen(env);
    const auto [p, ec] = std::from_chars(env, end, port);
    if (ec != std::errc() || p != end || port <= 0 || port > 65535)
        return kAgentPort;
    return port;
}

std::string AgentSocketPath() {
    const char* env = std::getenv("VANTRY_AGENT_SOCKET");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string(kAgentSocketPath);
}

// "\\SRV" gives "SRV". A name of backslashes alone gives an empty host, which ConnectTcp answers
// with -1 before any look-up.
std::string AgentHost(const std::string& computerName) {
    const std::size_t start = computerName.find_first_not_of('\\');
    return start == std::string::npos ? std::string() : computerName.substr(start);
}

// The caller owns the returned descriptor. The timeout is granted afresh to each address, so a
// name with three silent addresses can take three times as long, and the name look-up itself is
// not covered by it.
int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
    if (host.empty())
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    // A literal address needs no look-up at all; only a name goes to the resolver.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        // The port stays numeric in the second try too, so no service name is ever looked up; only
        // the host may now be a name.
        hints.ai_flags = AI_NUMERICSERV;
        found = nullptr;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
            return -1;
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        // Connected can only keep its time limit on a non-blocking socket. Close-on-exec keeps the
        // descriptor out of programs started by this process.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        // A family this system cannot open, such as IPv6 where it is switched off, must not stop
        // the remaining addresses from being tried.
        if (fd < 0)
            continue;
        if (Connected(fd, a->ai_addr, a->ai_addrlen, timeout)) {
            // Every exchange is one small block each way: send each at once.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

int ConnectUnix(const std::string& path, std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, because the zeroed structure must keep at
    // least one zero byte after the copied path.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (Connected(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, timeout))
        return fd;
    // close may overwrite errno, so the connect's own error is put back for whoever explains the
    // failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

std::string AgentSocketFailureText(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "no socket at " + path +
                   ": the agent is not running (start it with: sudo systemctl enable --now vantry-agent)";
        case EACCES:
        case EPERM: {
            // The socket's group, or its folder's where the socket cannot even be looked at.
            struct stat st {};
            std::string group;
            // Looking at the socket needs search permission on its folder; where that is denied,
            // the folder itself can often still be examined and its group is used.
            if (::stat(path.c_str(), &st) == 0 ||
                ::stat(path.substr(0, path.find_last_of('/')).c_str(), &st) == 0) {
                // Group 0 is treated as no group, since advice to join root's group is not wanted
                // here; the text for root alone is given in that case.
                if (const ::group* g = ::getgrgid(st.st_gid); g != nullptr && st.st_gid != 0)
                    group = g->gr_name;
            }
            // When the account has no entry, the literal $USER stays in the suggested command, and
            // the shell fills it in when the command is run.
            std::string user = "$USER";
            if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr)
                user = pw->pw_name;
            if (group.empty())
                return "permission denied on " + path +
                       ": the agent lets root alone in (give it a socket_group, see docs/agent.md)";
            return "permission denied on " + path + ": " + user + " is not in its group " + group +
                   "; join it with: sudo usermod -aG " + group + " " + user + " (then log in again)";
        }
        case ECONNREFUSED:
            return "the agent is not answering at " + path +
                   " (nothing listens there: sudo systemctl restart vantry-agent)";
        case ETIMEDOUT:
        // A non-blocking connect to a Unix socket reports EAGAIN when the listener's queue is
        // full, so it is worded like a timeout.
        case EAGAIN:
            return "the agent at " + path + " did not answer in time";
        default:
            return "cannot connect to " + path +
                   (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : std::string());
    }
}

// The base class starts with -1 for its socket; constructing a connection contacts nobody, and the
// connect happens in OpenSocket.
TcpAgentConnection::TcpAgentConnection(std::string host, int port, AgentTimeouts timeouts)
    : TSocketAgentStream(-1, timeouts), host_(std::move(host)), port_(port) {}

int TcpAgentConnection::OpenSocket() {
    return ConnectTcp(host_, port_, Timeouts().io);
}

UnixAgentConnection::UnixAgentConnection(std::string path, AgentTimeouts timeouts)
    : TSocketAgentStream(-1, timeouts), path_(std::move(path)) {}

int UnixAgentConnection::OpenSocket() {
    return ConnectUnix(path_, Timeouts().io);
}

std::string UnixAgentConnection::DescribeOpenFailure(int error) const {
    return AgentSocketFailureText(path_, error);
}

// The node is captured by reference in the off-line handler, so it must stay at the same address
// for as long as its stream can report a failure.
bool EnsureAgentConnection(ServerNodeT& node, Dispatcher& dispatch, bool openNow) {
    if (!node.Server || node.Server->AgentStream)
        return false;
    const std::string& name = node.Server->Name;
    std::unique_ptr<TSocketAgentStream> connection;
    // An empty name means this computer. Without a context or a socket path in it there is no
    // agent to use, and the node is left unchanged.
    if (name.empty()) {
        const ServerContext* context = node.Server->Context;
        if (context == nullptr || context->LocalAgentSocket.empty())
            return false;
        connection = std::make_unique<UnixAgentConnection>(context->LocalAgentSocket);
    } else {
        connection = std::make_unique<TcpAgentConnection>(AgentHost(name), AgentPort());
    }
    TSocketAgentStream* stream = connection.get();  // the handler is the stream's own
    // The reason is read before the hand-over and travels to the main thread as a copy. The inner
    // function looks only at the node, never at the stream.
    connection->SetOfflineHandler([&node, &dispatch, stream] {
        const std::string why = stream->LastFailure();
        dispatch.Invoke([&node, why] {
            // Must be read before SetServerOnline, which may change it; afterwards the first
            // failure could not be told from later ones.
            const bool wasOnline = node.Online;
            NoBox box;
            SetServerOnline(node, false, box);
            // Said once, when the computer goes offline; the requests that follow on the closed
            // connection fail quietly.
            const ServerContext* context = node.Server ? node.Server->Context : nullptr;
            if (wasOnline && context != nullptr && context->Log != nullptr) {
                const std::string which = node.Name.empty() ? std::string("this computer") : node.Name;
                context->Log->Line("The agent of " + which + " failed" +
                                   (why.empty() ? "" : " (" + why + ")") + "; " + which +
                                   " is offline until \"Connect to server\".");
            }
        });
    });
    // The model's context outlives its computers and their connections.
    if (const ServerContext* context = node.Server->Context; context != nullptr) {
        connection->SetEndFd(context->EndFd);
        connection->SetStopFd(context->StopFd);
        // PendingEvents is tested at each call and not here, so one that is set or cleared after
        // the connection was made still takes effect.
        connection->SetPendingEventsHook([context] {
            if (context->PendingEvents)
                context->PendingEvents();
        });
    }
    if (openNow)
        connection->Reopen();
    // Whether Reopen succeeded is not asked: the stream is stored either way.
    node.Server->AgentStream = std::move(connection);
    return true;
}

}  // namespace vantry
