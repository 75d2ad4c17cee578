/*
 * Listens on a TCP socket, a Unix socket or both, and answers request blocks on one thread per
 * connection. The caller runs Open once and then Run, whose poll loop accepts peers, checks who
 * they are and how many places are taken, and starts Serve on a new thread. Serve collects a whole
 * block, waits for the peer's turn, lets its session answer and sends the framed reply. Stop
 * writes to a pipe that the loop watches; the loop then wakes waiting threads, shuts their sockets
 * down and joins them. mutex_ guards the connection list and its descriptors.
 */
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
#include <vector>

#include "agent/AgentRequest.h"
#include "platform/AgentStream.h"
#include "platform/SecurityLog.h"
#include "platform/SocketIo.h"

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

// Clamps to what poll takes as an int: -5 becomes 0, since a negative time-out would wait for
// ever, and anything above 1 << 30 becomes 1073741824 ms, about 12 days.
int PollMs(std::chrono::milliseconds ms) {
    return static_cast<int>(std::max<long long>(0, std::min<long long>(ms.count(), 1 << 30)));
}

// The groups the peer had when it connected, its primary group first.
std::vector<gid_t> PeerGroups(int fd, const ucred& cred) {
    std::vector<gid_t> groups{cred.gid};
    socklen_t size = 0;
    // With no buffer the call fails with ERANGE but still writes the needed byte count into size,
    // so that failure is an expected answer. Any other leaves the primary group alone.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, nullptr, &size) != 0 && errno != ERANGE)
        return groups;
    // One spare element keeps the buffer non-empty when the peer has no supplementary groups: with
    // 4-byte ids, 12 bytes give 3 + 1 elements, and the size from the second call trims the vector
    // back to 3.
    std::vector<gid_t> more(size / sizeof(gid_t) + 1);
    size = static_cast<socklen_t>(more.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, more.data(), &size) == 0) {
        more.resize(size / sizeof(gid_t));
        groups.insert(groups.end(), more.begin(), more.end());
    }
    return groups;
}

std::string Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    ::gmtime_r(&ts.tv_sec, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // Milliseconds are cut, not rounded: 7654321 ns gives 7, written as .007Z. The date part takes
    // 19 characters for a four-digit year, so the buffer has room left.
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", ts.tv_nsec / 1000000);
    return text;
}

}  // namespace

std::string PrintableForLog(const std::string& text, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The length is tested before each byte and counts output, not input, so an escape is
        // never cut in half. With a limit of 200, an output of 199 may still take a four-character
        // escape, reach 203 and, if more text follows, end at 206 with the dots.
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

// No port goes in, so a peer that reconnects from another port keeps spending the same budget.
// Families other than IPv4 and IPv6 share the key "?".
std::string PeerAddressKey(const sockaddr* peer) {
    char host[INET6_ADDRSTRLEN] = {};
    if (peer->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, host, sizeof host);
    } else if (peer->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        // The last four of the 16 bytes hold the IPv4 address, hence the offset of 12. Without
        // this a peer would have two keys, and two budgets, depending on the listening socket's
        // family.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            ::inet_ntop(AF_INET, a.s6_addr + 12, host, sizeof host);
        } else {
            ::inet_ntop(AF_INET6, &a, host, sizeof host);
        }
    }
    return host[0] != '\0' ? std::string(host) : std::string("?");
}

// peers_ reads its limits from config_, not from the parameter, which has already been moved from;
// that needs config_ to stay declared before peers_.
AgentServer::AgentServer(AgentConfig config, AgentServices services, ILog& log)
    : config_(std::move(config)),
      services_(std::move(services)),
      log_(log),
      peers_(PeerLimitSettings{config_.maxPerPeer, config_.requestRate}) {}

AgentServer::~AgentServer() {
    BeginStop();
    Reap(true);
    for (int fd : {tcp_, unix_, wake_[0], wake_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (unix_ >= 0 && !config_.socketPath.empty())
        ::unlink(config_.socketPath.c_str());
}

// Connection threads and the Run loop both write here. Taking the stamp inside the lock keeps
// stamps and lines in the same order.
void AgentServer::WriteLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.Line(Now() + " " + text);
}

void AgentServer::Log(const std::string& text) {
    WriteLine(text);
}

// Admit may hand back several lines or none, and whatever it returns is written. Refuse relies on
// the result to keep its journal record in step.
bool AgentServer::PeerLog(const std::string& key, const std::string& text) {
    const std::vector<std::string> lines = logLimiter_.Admit(key, text, std::chrono::steady_clock::now());
    for (const std::string& line : lines)
        WriteLine(line);
    return !lines.empty();
}

// A false return can leave descriptors open; they stay in the members and the destructor closes
// them. Run must not start before this has succeeded, since its loop watches the pipe made here.
bool AgentServer::Open(std::string* why) {
    if (!CheckAgentConfig(config_, why))
        return false;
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
        // Kept before freeaddrinfo, which may change errno.
        const std::string problem = Errno();
        ::freeaddrinfo(found);
        if (!ok)
            return Fail(why, "cannot listen on " + config_.listenAddress + " port " + port + ": " + problem);
    }
    if (!config_.socketPath.empty()) {
        const std::string& path = config_.socketPath;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs a terminating zero in the array: with Linux's 108 bytes, 107 characters
        // fit and 108 are refused.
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
                socketGid_ = static_cast<long>(gid);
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
        // The group is set before the mode opens to it, so the file's former group never gains
        // access. The owner stays as it is.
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
    Log("listening on " + where + ", at most " + std::to_string(config_.maxConnections) +
        " connections on each and " + std::to_string(config_.maxPerPeer) + " per peer");
    if (tcp_ >= 0) {
        for (const AllowRule& r : config_.allow) {
            if ((r.family == AF_INET && r.bytes[0] == 127) ||
                (r.family == AF_INET6 && r.prefix == 128 && r.bytes[15] == 1 &&
                 std::all_of(r.bytes, r.bytes + 15, [](unsigned char b) { return b == 0; }))) {
                Log("warning: loopback is on the TCP allow-list: every account of this computer can "
                    "use the agent that way; local watchers belong on the Unix socket");
                break;
            }
        }
    }
    return true;
}

// The byte is never read back, so the pipe stays readable: a Stop between Open and Run still ends
// the loop at its first poll, and further calls change nothing.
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
        // The one-second limit is for housekeeping: finished threads are joined and held-back log
        // counts written even when nobody connects.
        const int r = ::poll(fds, count, 1000);
        Reap(false);
        for (const std::string& line : logLimiter_.Flush(std::chrono::steady_clock::now()))
            WriteLine(line);
        if (r < 0 && errno != EINTR) {
            Log("poll failed: " + Errno());
            break;
        }
        if (r <= 0)
            continue;
        // The pipe is looked at before the listeners, so a stop wins over peers already waiting.
        if (fds[0].revents != 0)
            break;
        for (nfds_t i = 1; i < count; ++i) {
            if (fds[i].revents != 0)
                Accept(fds[i].fd, fds[i].fd == tcp_);
        }
    }
    Log("stopping");
    BeginStop();
    Reap(true);
    for (const std::string& line :
         logLimiter_.Flush(std::chrono::steady_clock::now() + std::chrono::hours(1)))
        WriteLine(line);
}

// Setting the flag under the mutex means a thread in Pause either sees it in its test or is
// already waiting when the notice comes; without the lock the notice could fall in between.
void AgentServer::BeginStop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
}

// The predicate covers spurious wake-ups and a stop that came first. wait_for gives its final
// value, so the result is turned round: time over gives true.
bool AgentServer::Pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return !stopCv_.wait_for(lock, time, [this] { return stopping_; });
}

// Sets both names on every path, as Accept needs them for a refusal too. The pid goes into who
// only, so processes of one account share one budget.
bool AgentServer::LocalPeerAllowed(int fd, std::string* who, std::string* key) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
        *who = *key = "local peer";
        return false;
    }
    *who = "local uid " + std::to_string(cred.uid) + " pid " + std::to_string(cred.pid);
    *key = "local uid " + std::to_string(cred.uid);
    if (cred.uid == 0)
        return true;
    // The socket file's mode already keeps others out; this holds also when the file's mode or
    // its folder's was changed by hand.
    if (socketGid_ < 0)
        return false;
    const std::vector<gid_t> groups = PeerGroups(fd, cred);
    return std::find(groups.begin(), groups.end(), static_cast<gid_t>(socketGid_)) != groups.end();
}

// Runs on the Run thread alone, so between the limit test and the increment the count can only
// fall, never rise past the maximum.
void AgentServer::Accept(int listener, bool tcp) {
    // A few at a time, so that one listener cannot starve the other or the stop request.
    std::atomic<int>& active = tcp ? activeTcp_ : activeLocal_;
    for (int k = 0; k < 16; ++k) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string who, key;
        bool allowed = false;
        if (tcp) {
            who = PeerText(peer);
            key = PeerAddressKey(reinterpret_cast<const sockaddr*>(&peer));
            allowed = Allowed(config_.allow, reinterpret_cast<const sockaddr*>(&peer));
        } else {
            allowed = LocalPeerAllowed(fd, &who, &key);
        }
        if (!allowed) {
            Refuse(
                who, key,
                tcp ? "not on the allow-list"
                    : (config_.socketGroup.empty() || socketGid_ < 0 ? "the socket is for root only"
                                                                     : "not in group " + config_.socketGroup),
                tcp);
            ::close(fd);
            continue;
        }
        if (active.load() >= config_.maxConnections) {
            Refuse(who, key,
                   "already " + std::to_string(config_.maxConnections) + (tcp ? " TCP" : " local") +
                       " connections",
                   tcp);
            ::close(fd);
            continue;
        }
        // Last of the checks, because it takes a place in peers_ that the thread's end gives back;
        // a later refusal would have to undo it.
        if (!peers_.AddConnection(key, std::chrono::steady_clock::now())) {
            Refuse(who, key, key + " already has " + std::to_string(config_.maxPerPeer) + " connections",
                   tcp);
            ::close(fd);
            continue;
        }
        if (tcp) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        // Held until the thread object is stored: a thread that ends at once must wait for this
        // lock before it sets done, so Reap cannot find the entry half made.
        std::lock_guard<std::mutex> lock(mutex_);
        // A list keeps the element in place, so the reference given to the thread survives other
        // insertions and Reap's splice.
        Connection& c = connections_.emplace_back();
        c.fd = fd;
        c.tcp = tcp;
        c.peer = who;
        c.key = key;
        ++active;
        c.thread = std::thread([this, &c, &active] {
            Serve(c);
            peers_.RemoveConnection(c.key);
            // Closing and clearing fd under the lock keeps Reap from shutting down a number the
            // system has since given to another descriptor. done is set last, after the thread's
            // other uses of the entry.
            std::lock_guard<std::mutex> guard(mutex_);
            ::close(c.fd);
            c.fd = -1;
            --active;
            c.done.store(true);
        });
    }
}

void AgentServer::Refuse(const std::string& who, const std::string& key, const std::string& reason,
                         bool tcp) {
    const std::string text = "refused " + who + ": " + reason;
    // The journal record shares the line's budget: a peer that keeps coming back floods neither.
    if (PeerLog(key, text) && services_.Security != nullptr) {
        services_.Security->Event(
            SecurityEvent::AgentRefusal, "vantry-agent " + text,
            {{"CLIENT", who}, {"PEER", key}, {"REASON", reason}, {"TRANSPORT", tcp ? "tcp" : "unix"}});
    }
}

// Entries are moved out under the lock and joined outside it, since an ending thread needs mutex_
// for its own clean-up; joining while holding it would deadlock. Moved entries are destroyed on
// return, after their join.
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
    using Clock = std::chrono::steady_clock;
    if (config_.history)
        PeerLog(c.key, c.peer + " connected");
    std::unique_ptr<INetSource> source = services_.NewSource ? services_.NewSource() : nullptr;
    if (!source) {
        Log(c.peer + ": no source to answer from");
        return;
    }
    AgentSession session(*source, services_.Addresses, services_.Names);
    char block[kAgentBlockSize];
    std::size_t have = 0;
    bool answered = false;  // until the first whole block, the connection has little time
    Clock::time_point blockStart{}, lastReply = Clock::now();
    std::string end = "closed";
    for (;;) {
        // A block's time counts from its first byte: dripping it a byte at a time gains nothing.
        const Clock::time_point deadline = have != 0  ? blockStart + config_.ioTimeout
                                           : answered ? lastReply + config_.idleTimeout
                                                      : lastReply + config_.firstRequestTimeout;
        // A remainder under one millisecond is cut to 0 and counts as expired. With a block begun
        // at second 10 and an ioTimeout of 5 s, the deadline stays at second 15 however many
        // pieces follow.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{c.fd, POLLIN, 0};
        const int r = left.count() > 0 ? ::poll(&p, 1, PollMs(left)) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            end = have != 0 ? "incomplete request block" : answered ? "idle too long" : "no request in time";
            break;
        }
        if (r < 0)
            break;
        // Asks only for what the block still lacks, so bytes of a following request stay in the
        // kernel until this one is answered.
        const ssize_t n = ::recv(c.fd, block + have, sizeof block - have, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            if (have != 0)
                end = "closed in the middle of a request block";
            break;
        }
        if (have == 0)
            blockStart = Clock::now();
        have += static_cast<std::size_t>(n);
        if (have < sizeof block)
            continue;
        have = 0;
        const std::optional<std::string> command = CommandOfBlock(std::string_view(block, sizeof block));
        if (!command) {
            end = "request block without its zero byte";
            break;
        }
        // Over its rate a peer waits for its turn: slower, never refused.
        if (const auto wait = peers_.RequestDelay(c.key, Clock::now()); wait.count() > 0 && !Pause(wait)) {
            end = "agent stopping";
            break;
        }
        const std::string reply = session.Answer(*command);
        if (config_.verbose) {
            PeerLog(c.key,
                    c.peer + " \"" + PrintableForLog(*command) + "\" -> \"" + PrintableForLog(reply) + "\"");
        } else if (const AgentRequest request = ParseAgentRequest(*command);
                   request.command == AgentCommand::KickUser) {
            // Disconnecting somebody is always worth its line.
            PeerLog(c.key, c.peer + " disconnects \"" + PrintableForLog(request.argument) + "\": " +
                               (reply == "0" ? std::string("done") : "error " + PrintableForLog(reply)));
        }
        const std::string wire = FrameAgentReply(reply);
        if (!SendWithDeadline(c.fd, wire.data(), wire.size(), Clock::now() + config_.ioTimeout)) {
            end = "reply not taken in time";
            break;
        }
        answered = true;
        // Idle time starts after the reply, so time spent waiting for a turn or for the source is
        // not charged to the peer.
        lastReply = Clock::now();
    }
    if (config_.history || end != "closed")
        PeerLog(c.key, c.peer + " disconnected: " + end);
}

}  // namespace vantry
