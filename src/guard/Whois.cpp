/*
 * Asks a WHOIS server about an address or name over TCP, in two ways. The automatic look-up's
 * worker connects, lets WhoisExchange send the query and collect the reply, splits that into lines
 * and stores them in the user through the dispatcher. The manual look-up's worker posts events
 * instead, which fill the display and the log as data arrives. Workers touch settings, user text
 * and logs only inside dispatched calls. Both ways share one deadline-bound wait that polls in
 * short slices, so a stop request is noticed.
 */
#include "guard/Whois.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/Server.h"
#include "guard/NetLogs.h"
#include "guard/NetToolSettings.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/SocketIo.h"
#include "platform/TcpConnect.h"

namespace vantry {

namespace {

// WhoisExchange checks the size after each piece, so a reply can pass kMaxWhoisReply by at most 99
// bytes before it is cut.
constexpr std::size_t kPiece = 100;

using SteadyClock = std::chrono::steady_clock;

// Rounds up: a remainder of 0.4 ms becomes 1, since 0 would make poll return at once and the
// caller spin until the deadline. The upper bound keeps the count within an int.
int PollMs(SteadyClock::duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1 << 30));
}

// > 0 ready, 0 at the deadline, < 0 on a poll failure.
int WaitReady(int fd, short events, SteadyClock::time_point deadline,
              const std::function<bool()>& stop = {}) {
    for (;;) {
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return 0;
        auto left = deadline - now;
        if (stop) {
            if (stop())
                return 0;
            // Nothing wakes poll when stop turns true, so it sleeps at most 100 ms before stop is
            // asked again. A stop gives 0 just like the deadline, so callers have to ask stop
            // themselves.
            left = std::min<SteadyClock::duration>(left, std::chrono::milliseconds(100));
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, PollMs(left));
        if (r < 0 && errno == EINTR)
            continue;
        // Zero only means that this slice ran out, so the loop goes round. A hang-up or socket
        // error also counts as ready, and the recv that follows reports it.
        if (r != 0)
            return r;
    }
}

// All of text, or false on a failure or at the deadline.
bool SendAll(int fd, std::string_view text, SteadyClock::time_point deadline) {
    return SendWithDeadline(fd, text.data(), text.size(), deadline);
}

}  // namespace

const std::vector<std::string>& WhoisServerList() {
    static const std::vector<std::string> servers = {
        // The Internet's own registry, which names the others, and the five address registries.
        "whois.iana.org", "whois.arin.net", "whois.ripe.net", "whois.apnic.net", "whois.lacnic.net",
        "whois.afrinic.net",
        // National address registries.
        "whois.nic.ad.jp", "whois.kisa.or.kr", "whois.twnic.net", "whois.cnnic.cn", "whois.registro.br",
        // Routing registries and address-to-network services.
        "whois.radb.net", "whois.cymru.com",
        // Registries of names.
        "whois.verisign-grs.com", "whois.pir.org", "whois.denic.de", "whois.nic.uk", "whois.nic.fr",
        "whois.nic.it", "whois.sidn.nl", "whois.dns.be", "whois.nic.ch", "whois.cira.ca", "whois.auda.org.au",
        "whois.jprs.jp"};
    return servers;
}

// A WHOIS query is one line ended by CR LF, so a break inside it would end it early: "a\r\nb"
// becomes "a b" plus that ending.
std::string WhoisQueryLine(std::string_view query) {
    std::string line;
    line.reserve(query.size() + 2);
    for (char c : query) {
        if (c == '\r' || c == '\0')
            continue;
        line.push_back(c == '\n' ? ' ' : c);
    }
    return line + "\r\n";
}

// Takes CR LF, a lone CR and a lone LF as line ends and keeps empty lines: "a\r\n\nb" gives "a",
// "" and "b". Text after the last line end still becomes a line, but a reply ending with a line
// end gets no empty line added.
std::vector<std::string> SplitWhoisReply(std::string_view reply) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n')
                ++i;
            continue;
        }
        line.push_back(c);
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Returns whatever arrived, possibly nothing. A failure, a time-out and a stop look alike in the
// result, and fd stays open for the caller to close.
std::string WhoisExchange(int fd, std::string_view query, const WhoisExchangeTimes& times,
                          const std::function<bool()>& stop) {
    const auto start = SteadyClock::now();
    const auto end = start + times.total;
    // A failed send is not the end: whatever the server says is still read.
    SendAll(fd, WhoisQueryLine(query), std::min(end, start + times.read));
    std::string reply;
    for (;;) {
        const auto now = SteadyClock::now();
        if (now >= end || (stop && stop()))
            break;
        // The wait before each read; its outcome is not looked at.
        WaitReady(fd, POLLIN, std::min(end, now + times.readyWait), stop);
        // Zero-filled on each pass, so that strnlen below finds length 0 when nothing was
        // received. A piece is also cut at its first NUL byte.
        char piece[kPiece] = {};
        long n = 0;
        const int ready = WaitReady(fd, POLLIN, std::min(end, SteadyClock::now() + times.read), stop);
        if (ready < 0) {
            n = -1;
        } else if (ready > 0) {
            for (;;) {
                const ssize_t got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    n = 0;
                else
                    n = static_cast<long>(got);
                break;
            }
        }
        reply.append(piece, ::strnlen(piece, sizeof piece));
        // Two CRs at the end of the text so far finish the reply and are dropped. Testing the
        // whole reply rather than the piece also finds a pair split between two reads.
        if (reply.size() >= 2 && reply[reply.size() - 1] == '\r' && reply[reply.size() - 2] == '\r') {
            reply.resize(reply.size() - 2);
            break;
        }
        if (n <= 0 || reply.size() >= kMaxWhoisReply)
            break;
    }
    if (reply.size() > kMaxWhoisReply)
        reply.resize(kMaxWhoisReply);
    return reply;
}

// --- the automatic look-up -----------------------------------------------------------------------

TWhoisThread::TWhoisThread(TUser& user, std::string ip, WhoisWorkerEnv env)
    : TWhoisThread(std::make_shared<State>(State{user, std::move(ip), std::move(env)})) {}

// The worker's function holds its own share of the state, so the state lasts as long as that
// function. The pointer is copied there because the base is initialised before state_ takes it by
// move.
TWhoisThread::TWhoisThread(std::shared_ptr<State> state)
    : Worker([state](Worker& self) { Run(*state, self); }), state_(std::move(state)) {}

void TWhoisThread::Run(State& s, Worker& self) {
    std::string server;
    // Captures by reference and uses server right below, so it relies on Invoke returning only
    // after the call has run.
    s.env.Dispatch.Invoke([&] { server = s.env.Settings.WhoisServer(); });
    const auto stop = [&self] { return self.Terminated(); };
    int error = 0;
    const int fd = s.env.Connector.Connect(server, s.env.Port, s.env.ConnectTimeout, stop, error);
    if (fd < 0) {
        // A stop can end the connect too, and must not be taken for a dead server that turns the
        // option off.
        if (self.Terminated())
            return;
        // Only the look-up that turns the option off says so; others failing with it say nothing more.
        s.env.Dispatch.Invoke([&] {
            if (!s.env.Settings.Whois())
                return;
            s.env.Settings.SetWhois(false);
            s.env.Box.Show(BoxKind::Information, kWhoisServerDown1 + server + kWhoisServerDown2);
        });
        return;
    }
    std::string reply;
    // With an empty address nothing is sent, and the user gets an empty list of lines.
    if (!s.ip.empty())
        reply = WhoisExchange(fd, s.ip, s.env.Times, stop);
    ::close(fd);
    if (self.Terminated())
        return;
    std::vector<std::string> lines = SplitWhoisReply(reply);
    s.env.Dispatch.Invoke([&] {
        if (!s.user.WhoisText)
            s.user.WhoisText = std::make_unique<std::vector<std::string>>();
        *s.user.WhoisText = std::move(lines);
        // Set last and with release order, so a reader that sees the flag with an acquire load
        // also sees the finished text.
        s.user.HasWhois.store(true, std::memory_order_release);
    });
}

// --- the manual look-up --------------------------------------------------------------------------

// What the connection's worker and the events it posts share with the look-up: the events of a
// look-up that has gone since are dropped.
struct TWhoisLookup::Link {
    // Cleared when the look-up is destroyed or starts anew. The worker reads it as a stop signal,
    // and each posted event checks it before using owner.
    std::atomic<bool> open{true};
    TWhoisLookup* owner = nullptr;
};

TWhoisLookup::TWhoisLookup(WhoisLookupEnv env) : env_(std::move(env)) {}

// The link is closed before the worker is waited for, so events still queued find it closed and
// never reach the destroyed object.
TWhoisLookup::~TWhoisLookup() {
    if (link_)
        link_->open.store(false);
    worker_.reset();  // asks it to stop and waits
}

void TWhoisLookup::Display(const std::string& line) {
    env_.Logs.WhoisDisplay.Append(line);
}

// False only for an empty query. True means the click was handled, not that a look-up started: a
// blank host or an open connection gives true as well.
bool TWhoisLookup::ExecuteClick(const std::string& query, const std::string& server) {
    if (query.empty())
        return false;
    const std::string header = "==[Looking up " + query + " on " + server + "]==";
    Display(header);
    env_.Logs.WhoisLog.Append(header);
    std::string host = server;
    // Trims blanks and tabs: in " whois.iana.org\t" first is 1 and the last position 14, so 14
    // characters are kept. A server of blanks alone becomes empty and is refused below.
    const auto first = host.find_first_not_of(" \t");
    host = first == std::string::npos ? std::string()
                                      : host.substr(first, host.find_last_not_of(" \t") - first + 1);
    if (connected_) {
        // The open connection's host cannot change: no second look-up either way.
        if (host != host_)
            Display(kWhoisUnableToConnect);
        buffer_.clear();
        return true;
    }
    if (host.empty()) {
        Display(kWhoisUnableToConnect);
        buffer_.clear();
        return true;
    }
    if (link_)
        link_->open.store(false);
    worker_.reset();  // the last look-up's worker has posted its last event: it is ending
    host_ = host;
    // Set before the worker starts, so it also covers the time spent connecting. OnDisconnect or
    // OnError clears it.
    connected_ = true;
    buffer_.clear();

    auto link = std::make_shared<Link>();
    link->owner = this;
    link_ = link;
    Dispatcher& dispatch = env_.Dispatch;
    ITcpConnector* connector = &env_.Connector;
    const std::uint16_t port = env_.Port;
    const WhoisLookupTimes times = env_.Times;
    const std::string line = WhoisQueryLine(query);
    Dispatcher* dispatcher = &dispatch;
    // The link is checked when the event runs, not when it is posted, and the captured pointer
    // keeps the Link alive after the look-up has gone.
    const auto post = [link, dispatcher](std::function<void(TWhoisLookup&)> event) {
        dispatcher->Post([link, event = std::move(event)] {
            if (link->open.load())
                event(*link->owner);
        });
    };
    // Captures copies and no this, so the thread reaches the look-up only through post. Its last
    // event is OnError or OnDisconnect, except after a stop seen while reading, which posts
    // nothing more.
    worker_ = std::make_unique<Worker>([=](Worker& self) {
        const auto stop = [&self, link] { return self.Terminated() || !link->open.load(); };
        const auto start = SteadyClock::now();
        const auto end = start + times.total;
        int error = 0;
        const int fd = connector->Connect(host, port, times.connect, stop, error);
        if (fd < 0) {
            post([error](TWhoisLookup& l) { l.OnError(error); });
            return;
        }
        post([](TWhoisLookup& l) { l.OnConnect(); });
        // A server that has closed already fails the send; what it said before still counts,
        // and its close is the end of the look-up.
        SendAll(fd, line, std::min(end, SteadyClock::now() + times.idle));
        int code = 0;
        std::size_t total = 0;
        while (code == 0) {
            // The idle limit starts afresh on each pass but never goes beyond the total limit;
            // either one running out gives ETIMEDOUT.
            const auto idleEnd = std::min(end, SteadyClock::now() + times.idle);
            const int ready = WaitReady(fd, POLLIN, idleEnd, stop);
            // Asked before ready is judged, because a stop also gives 0 and would otherwise be
            // reported as a time-out.
            if (stop()) {
                ::close(fd);
                return;
            }
            if (ready <= 0) {
                code = ready < 0 ? errno : ETIMEDOUT;
                break;
            }
            char data[4096];
            const ssize_t n = ::recv(fd, data, sizeof data, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                code = errno;
                break;
            }
            if (n == 0) {
                ::close(fd);
                post([](TWhoisLookup& l) { l.OnDisconnect(); });
                return;
            }
            total += static_cast<std::size_t>(n);
            // The piece that crosses the limit is not posted, while the earlier ones have been
            // already.
            if (total > kMaxWhoisReply) {
                code = EFBIG;
                break;
            }
            post(
                [text = std::string(data, static_cast<std::size_t>(n))](TWhoisLookup& l) { l.OnRead(text); });
        }
        ::close(fd);
        post([code](TWhoisLookup& l) { l.OnError(code); });
    });
    worker_->Start();
    return true;
}

void TWhoisLookup::OnConnect() {
    // The query went out on the connection's own thread, right after it was made.
}

// Pieces can end anywhere, so text after the last LF waits in buffer_: "a\nb" shows " - a" and
// keeps "b", and a following "c\n" shows " - bc".
void TWhoisLookup::OnRead(const std::string& data) {
    buffer_ += data;
    for (std::size_t lf = buffer_.find('\n'); lf != std::string::npos; lf = buffer_.find('\n')) {
        const std::string line = " - " + buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        Display(line);
        env_.Logs.WhoisLog.Append(line);
    }
}

// Runs when the server closes the connection, the normal end. The closing line is added before
// SaveTo runs, so it is part of what is saved.
void TWhoisLookup::OnDisconnect() {
    connected_ = false;
    Display("==[End of Lookup]==");
    env_.Logs.WhoisLog.Append("=[End of Lookup]=");
    if (env_.ClearQuery)
        env_.ClearQuery();
    buffer_.clear();
    env_.Logs.WhoisDisplay.SaveTo(env_.Logs.PathOf(kWhoisLogFileName));
}

// Serves a failed connect as well as a failed, timed-out or oversized read; code is the
// connector's error or an errno value. Clearing connected_ lets the next click start a new
// look-up.
void TWhoisLookup::OnError(int code) {
    connected_ = false;
    buffer_.clear();
    Display(kWhoisCouldNotConnect + std::to_string(code));
}

}  // namespace vantry
