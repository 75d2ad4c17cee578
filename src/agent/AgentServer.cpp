#include "agent/AgentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "agent/AgentRequest.h"
#include "platform/AgentStream.h"

namespace vantry {

namespace {

bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr)
        *why = text;
    return false;
}

std::string Errno() {
    return std::strerror(errno);
}

std::string PeerText(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

std::string UnixPeerText(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return "local peer";
    return "local uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid);
}

int PollMs(std::chrono::milliseconds ms) {
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms.count(), 1 << 30)));
}

// The whole text within the time, or false.
bool SendAll(int fd, const std::string& data, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    while (done < data.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, PollMs(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLNVAL)))
            return false;
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    ::gmtime_r(&ts.tv_sec, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", ts.tv_nsec / 1000000);
    return text;
}

}  // namespace

std::string PrintableForLog(const std::string& text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

AgentServer::AgentServer(AgentConfig config, AgentServices services, ILog& log)
    : config_(std::move(config)), services_(std::move(services)), log_(log) {
    CompleteAgentConfig(config_);
}

AgentServer::~AgentServer() {
    Reap(true);
    for (int fd : {tcp_, unix_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (unix_ >= 0 && !config_.socketPath.empty())
        ::unlink(config_.socketPath.c_str());
}

void AgentServer::Log(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.Line(Now() + " " + text);
}

bool AgentServer::Open(std::string* why) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(why, "pipe: " + Errno());
    if (!config_.listenAddress.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(config_.port);
        if (::getaddrinfo(config_.listenAddress.c_str(), port.c_str(), &hints, &found) != 0 ||
            found == nullptr) {
            return Fail(why, "listen address '" + config_.listenAddress + "' is not a numeric address");
        }
        tcp_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        const bool ok = tcp_ >= 0 && ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                        ::bind(tcp_, found->ai_addr, found->ai_addrlen) == 0 &&
                        ::listen(tcp_, SOMAXCONN) == 0;
        const std::string problem = Errno();
        ::freeaddrinfo(found);
        if (!ok)
            return Fail(why, "cannot listen on " + config_.listenAddress + " port " + port + ": " + problem);
    }
    if (!config_.socketPath.empty()) {
        const std::string& path = config_.socketPath;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return Fail(why, "socket path too long: " + path);
        std::memcpy(address.sun_path, path.data(), path.size());
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            // Left by an earlier run; anything else there is not ours to remove.
            if (!S_ISSOCK(st.st_mode))
                return Fail(why, path + " exists and is not a socket");
            ::unlink(path.c_str());
        }
        gid_t gid = static_cast<gid_t>(-1);
        if (!config_.socketGroup.empty()) {
            // Without its group the socket stays root's alone rather than the agent not starting.
            if (const group* g = ::getgrnam(config_.socketGroup.c_str())) {
                gid = g->gr_gid;
            } else {
                Log("no group '" + config_.socketGroup + "': " + path + " is for root only");
            }
        }
        unix_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Nobody may connect before the socket has its owner and mode.
        const mode_t old = ::umask(0177);
        const bool bound =
            unix_ >= 0 && ::bind(unix_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::umask(old);
        if (!bound)
            return Fail(why, "cannot bind " + path + ": " + Errno());
        if (gid != static_cast<gid_t>(-1) &&
            (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0 || ::chmod(path.c_str(), 0660) != 0)) {
            return Fail(why, "cannot give " + path + " to group " + config_.socketGroup + ": " + Errno());
        }
        if (::listen(unix_, SOMAXCONN) != 0)
            return Fail(why, "cannot listen on " + path + ": " + Errno());
    }
    if (tcp_ < 0 && unix_ < 0)
        return Fail(why, "neither a TCP address nor a Unix socket to listen on");
    std::string where;
    if (tcp_ >= 0)
        where = config_.listenAddress + " port " + std::to_string(config_.port);
    if (unix_ >= 0)
        where += (where.empty() ? "" : " and ") + config_.socketPath;
    Log("listening on " + where + ", at most " + std::to_string(config_.maxConnections) + " connections");
    return true;
}

void AgentServer::Stop() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
}

void AgentServer::Run() {
    for (;;) {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{wake_[0], POLLIN, 0};
        if (tcp_ >= 0)
            fds[count++] = pollfd{tcp_, POLLIN, 0};
        if (unix_ >= 0)
            fds[count++] = pollfd{unix_, POLLIN, 0};
        const int r = ::poll(fds, count, 1000);
        Reap(false);
        if (r < 0 && errno != EINTR) {
            Log("poll failed: " + Errno());
            break;
        }
        if (r <= 0)
            continue;
        if (fds[0].revents != 0)
            break;
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0)
                Accept(fds[i].fd, fds[i].fd == tcp_);
        }
    }
    Log("stopping");
    Reap(true);
}

void AgentServer::Accept(int listener, bool tcp) {
    // A few at a time, so that one listener cannot starve the other or the stop request.
    for (int k = 0; k < 16; ++k) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const std::string who = tcp ? PeerText(peer) : UnixPeerText(fd);
        if (tcp && !Allowed(config_.allow, reinterpret_cast<const sockaddr*>(&peer))) {
            Log("refused " + who + ": not on the allow-list");
            ::close(fd);
            continue;
        }
        if (active_.load() >= config_.maxConnections) {
            Log("refused " + who + ": already " + std::to_string(config_.maxConnections) + " connections");
            ::close(fd);
            continue;
        }
        if (tcp) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.peer = who;
        ++active_;
        c.thread = std::thread([this, &c] {
            Serve(c);
            std::lock_guard<std::mutex> guard(mutex_);
            ::close(c.fd);
            c.fd = -1;
            --active_;
            c.done.store(true);
        });
    }
}

void AgentServer::Reap(bool all) {
    std::list<Connection> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all && it->fd >= 0)
                ::shutdown(it->fd, SHUT_RDWR);  // its thread sees the end at once
            if (all || it->done.load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), connections_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : finished) {
        if (c.thread.joinable())
            c.thread.join();
    }
}

void AgentServer::Serve(Connection& c) {
    if (config_.history)
        Log(c.peer + " connected");
    std::unique_ptr<INetSource> source = services_.NewSource ? services_.NewSource() : nullptr;
    if (!source) {
        Log(c.peer + ": no source to answer from");
        return;
    }
    AgentSession session(*source, services_.Addresses, services_.Names);
    char block[kAgentBlockSize];
    std::size_t have = 0;
    std::string end = "closed";
    for (;;) {
        // Between requests a peer may rest long; a block once begun must come whole soon.
        pollfd p{c.fd, POLLIN, 0};
        const int r = ::poll(&p, 1, PollMs(have == 0 ? config_.idleTimeout : config_.ioTimeout));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            end = have == 0 ? "idle too long" : "incomplete request block";
            break;
        }
        if (r < 0)
            break;
        const ssize_t n = ::recv(c.fd, block + have, sizeof block - have, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            if (have != 0)
                end = "closed in the middle of a request block";
            break;
        }
        have += static_cast<std::size_t>(n);
        if (have < sizeof block)
            continue;
        have = 0;
        const std::optional<std::string> command = CommandOfBlock(std::string_view(block, sizeof block));
        if (!command) {
            end = "request block without its zero byte";
            break;
        }
        const std::string reply = session.Answer(*command);
        if (config_.history) {
            Log(c.peer + " \"" + PrintableForLog(*command) + "\" -> \"" + PrintableForLog(reply) + "\"");
        }
        if (!SendAll(c.fd, FrameAgentReply(reply), config_.ioTimeout)) {
            end = "reply not taken in time";
            break;
        }
    }
    if (config_.history || end != "closed")
        Log(c.peer + " disconnected: " + end);
}

}  // namespace vantry
