// Getter exchanges per second through the agent, as a ratio to a bare TCP ping-pong of 101-byte
// blocks measured in the same run on the same loopback.
//
// The agent is the real vantry-agent (beside this program), serving a private smbd; the getter is
// "ShareName0" after one "SharesInit", so the share set is in memory and no Samba tool runs per
// exchange. The ping-pong is a thread of this program that answers each block with a fixed
// reply: what the wire and the kernel cost without any of our code on either side.
//
// Then the CPU a flood of "SharesInit" costs the agent (its own time and that of the Samba tools
// it runs), from 8 connections at once for a few seconds, as a ratio to one bare smbstatus run
// measured in the same run: the agent reads Samba once a window (1 s) whoever asks, so the flood
// costs about one smbstatus a second however fast it comes.
//
// Last, several computers watched through their agents, one of them slow (every answer 200 ms
// late): how often the others are read while the slow one's listing takes seconds, against the
// timer's interval, and the longest the main thread is held at once. These agents are threads of
// this program answering over socket pairs through the program's own request code; this part
// needs neither root nor Samba (--slow-only runs it alone).
//
// Needs root and a network namespace of its own: scripts/netns-run build/bin/bench_agent [--runs N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <map>
#include <memory>
#include <mutex>

#include "core/Server.h"
#include "netinfo/AgentConnection.h"
#include "platform/AgentStream.h"
#include "support/FakeNetSource.h"
#include "support/PrivateSamba.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAgentPort = 1234;
constexpr int kPingPort = 1235;
constexpr int kDefaultsPort = 1236;
constexpr int kExchanges = 5000;

bool ReadExact(int fd, char* data, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, data + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The bare peer: a 101-byte block in, a fixed reply out, until the client goes.
void PingPongServer(int listener, std::atomic<bool>& ready) {
    ready = true;
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char block[vantry::kAgentBlockSize];
    const char reply[] = "docs\r\r";
    while (ReadExact(fd, block, sizeof block)) {
        if (::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0)
            break;
    }
    ::close(fd);
}

// Exchanges per second of the bare ping-pong.
double PingPong() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kPingPort);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 1) != 0) {
        ::close(listener);
        return 0;
    }
    std::atomic<bool> ready{false};
    std::thread server(PingPongServer, listener, std::ref(ready));
    while (!ready)
        std::this_thread::yield();
    const int fd = vantry::ConnectTcp("127.0.0.1", kPingPort, 2000ms);
    double rate = 0;
    if (fd >= 0) {
        // Blocking, as simple as a client can be.
        ::fcntl(fd, F_SETFL, 0);
        char block[vantry::kAgentBlockSize] = "ShareName0";
        char reply[16];
        const auto start = Clock::now();
        for (int i = 0; i < kExchanges; ++i) {
            ::send(fd, block, sizeof block, MSG_NOSIGNAL);
            std::size_t got = 0;
            while (got < 6) {
                const ssize_t r = ::recv(fd, reply + got, sizeof reply - got, 0);
                if (r <= 0)
                    break;
                got += static_cast<std::size_t>(r);
            }
        }
        rate = kExchanges / std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
    }
    server.join();
    ::close(listener);
    return rate;
}

// Exchanges per second of the getter through the agent, with the client's own request routine.
double ThroughAgent(std::string* reply) {
    vantry::TcpAgentConnection agent("127.0.0.1", kAgentPort);
    if (!agent.Reopen())
        return 0;
    if (vantry::StreamRequest(&agent, "SharesInit").empty())
        return 0;
    const auto start = Clock::now();
    for (int i = 0; i < kExchanges; ++i)
        *reply = vantry::StreamRequest(&agent, "ShareName0");
    const double rate = kExchanges / std::chrono::duration<double>(Clock::now() - start).count();
    vantry::StreamRequest(&agent, "SharesExit");
    return rate;
}

struct Cpu {
    double own = 0, tools = 0;  // the process itself; the children it has reaped
};

// CPU seconds of a process and of the children it has reaped.
Cpu ProcessCpu(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return {};
    char text[2048] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || n == 0)
        return {};
    // Fields after the name: state is 3, utime 14 ... cstime 17.
    unsigned long long v[20] = {};
    int field = 3;
    for (const char* q = p + 2; *q != '\0' && field <= 17; ++field) {
        v[field] = std::strtoull(q, nullptr, 10);
        q = std::strchr(q, ' ');
        if (q == nullptr)
            break;
        ++q;
    }
    const auto tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return Cpu{static_cast<double>(v[14] + v[15]) / tick, static_cast<double>(v[16] + v[17]) / tick};
}

double ChildrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one bare smbstatus run, as the source starts it.
double SmbStatusCpu(const std::string& conf) {
    constexpr int kRuns = 10;
    const double before = ChildrenCpu();
    for (int i = 0; i < kRuns; ++i)
        vantry::test::proc::Run({"smbstatus", "-s", conf, "--json", "--resolve-uids"}, 10s);
    return (ChildrenCpu() - before) / kRuns;
}

struct Flood {
    double seconds = 0;
    Cpu cpu;
    long requests = 0;
};

// Eight connections asking "SharesInit" as fast as they are answered.
Flood SharesInitFlood(pid_t agent, int port, std::chrono::milliseconds length) {
    std::atomic<long> requests{0};
    const Cpu before = ProcessCpu(agent);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            vantry::TcpAgentConnection c("127.0.0.1", port);
            if (!c.Reopen())
                return;
            while (Clock::now() - start < length) {
                if (vantry::StreamRequest(&c, "SharesInit").empty())
                    return;
                ++requests;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // The last tool the agent started is reaped, and counted, within its time-out.
    std::this_thread::sleep_for(200ms);
    Flood f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Cpu after = ProcessCpu(agent);
    f.cpu = Cpu{after.own - before.own, after.tools - before.tools};
    f.requests = requests.load();
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// ---- several computers, one slow -------------------------------------------------------------

// An agent on one end of a socket pair: each 101-byte block is answered from a table after
// `delay`, "0" for what the table does not hold; it counts the share listings it was asked for.
class PairAgent {
  public:
    PairAgent(std::chrono::milliseconds delay, int clients) : delay_(delay) {
        replies_ = {{"SharesInit", "1"},
                    {"ShareName0", "docs"},
                    {"SharePath0", "/srv/docs"},
                    {"ConnectionsInitdocs", std::to_string(clients)}};
        for (int c = 0; c < clients; ++c) {
            replies_["ConnectionName" + std::to_string(c)] = "PC" + std::to_string(c);
            replies_["ConnectionUserName" + std::to_string(c)] = "user" + std::to_string(c);
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        client_ = fds[0];
        server_ = fds[1];
        thread_ = std::thread([this] { Serve(); });
    }
    ~PairAgent() {
        if (server_ >= 0)
            ::shutdown(server_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (server_ >= 0)
            ::close(server_);
    }
    // The client's end, for the program's stream (which closes it).
    int TakeClient() { return std::exchange(client_, -1); }
    std::vector<Clock::time_point> Listings() {
        std::lock_guard<std::mutex> lock(mutex_);
        return listings_;
    }

  private:
    void Serve() {
        char block[101];
        while (ReadExact(server_, block, sizeof block)) {
            const std::string command(block, ::strnlen(block, sizeof block));
            if (command == "SharesInit") {
                std::lock_guard<std::mutex> lock(mutex_);
                listings_.push_back(Clock::now());
            }
            std::this_thread::sleep_for(delay_);
            const auto it = replies_.find(command);
            const std::string reply = (it != replies_.end() ? it->second : std::string("0")) + "\r\r";
            if (::send(server_, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                return;
        }
    }

    std::chrono::milliseconds delay_;
    std::map<std::string, std::string> replies_;
    int client_ = -1, server_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Clock::time_point> listings_;
};

double MedianGapMs(const std::vector<Clock::time_point>& at) {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    return gaps.empty() ? 0 : gaps[gaps.size() / 2];
}

void SlowAgent() {
    constexpr int kFast = 3, kClients = 4;
    constexpr std::chrono::milliseconds kInterval{250}, kSlowAnswer{200}, kSpan{6000};
    vantry::test::FakeNetSource none;
    vantry::test::TickHarness h(none);
    std::vector<std::unique_ptr<PairAgent>> agents;
    for (int i = 0; i <= kFast; ++i) {
        const bool slow = i == kFast;
        agents.push_back(std::make_unique<PairAgent>(slow ? kSlowAnswer : 0ms, kClients));
        vantry::ServerNodeT& node = h.AddComputer(slow ? "\\\\SLOW" : "\\\\FAST" + std::to_string(i), true);
        node.Server->AgentStream = std::make_unique<vantry::TSocketAgentStream>(agents.back()->TakeClient());
    }
    // The timer's ticks, and the event loop in between: the longest single stretch the main
    // thread spends in either is what the window waits at most.
    double held = 0;
    const auto end = Clock::now() + kSpan;
    auto next = Clock::now();
    while (Clock::now() < end) {
        const auto t0 = Clock::now();
        h.cycle.RefreshTimerTimer();
        held = std::max(held, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        next += kInterval;
        while (Clock::now() < next) {
            const auto t1 = Clock::now();
            h.dispatcher.Drain();
            held = std::max(held, std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
            std::this_thread::sleep_for(1ms);
        }
    }
    h.cycle.Settle();
    std::vector<double> fast;
    for (int i = 0; i < kFast; ++i)
        fast.push_back(MedianGapMs(agents[i]->Listings()));
    const double others = Median(fast);
    const double slow = MedianGapMs(agents[kFast]->Listings());
    const double interval = std::chrono::duration<double, std::milli>(kInterval).count();
    std::printf(
        "%d computers through their agents, one answering every request %lld ms late; timer %.0f ms, %lld "
        "s\n",
        kFast + 1, static_cast<long long>(kSlowAnswer.count()), interval,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSpan).count()));
    std::printf("  the others' refresh interval:  %8.1f ms = %.3f x the timer's\n", others,
                others / interval);
    std::printf("  the slow one's:                %8.1f ms (its own listing's length)\n", slow);
    std::printf("  the main thread held at most:  %8.1f ms at once\n", held);
    std::printf("  users seen: %d (%d a computer)\n", h.model.CurrentUserCount(), kClients);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool slowOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--slow-only") == 0)
            slowOnly = true;
    }
    if (slowOnly) {
        SlowAgent();
        return 0;
    }
    std::string why;
    // Root, the Samba tools and a network namespace of its own whose look-ups stay in files.
    if (!vantry::test::PrivateSamba::CanRun(&why)) {
        std::printf("bench_agent: the real agent's parts skipped: %s\n", why.c_str());
        SlowAgent();
        return 0;
    }
    vantry::test::PrivateSamba samba;
    if (!samba.Start(&why)) {
        std::printf("bench_agent: private smbd did not start: %s\n", why.c_str());
        return 1;
    }
    // One agent without a request rate, for the getters' speed and the cache alone; one with its
    // default settings, as it is installed.
    const std::string log = samba.Dir() + "/agent.log";
    const auto start = [&](int port, std::vector<std::string> extra) {
        std::vector<std::string> command = {vantry::test::BinDir() + "/vantry-agent",
                                            "--listen",
                                            "127.0.0.1",
                                            "--allow",
                                            "127.0.0.1",
                                            "--port",
                                            std::to_string(port),
                                            "--socket",
                                            "none",
                                            "--smb-conf",
                                            samba.ConfPath(),
                                            "--quiet"};
        command.insert(command.end(), extra.begin(), extra.end());
        const pid_t pid = vantry::test::proc::Spawn(command, "", log);
        for (int i = 0; i < 200; ++i) {
            const int fd = vantry::ConnectTcp("127.0.0.1", port, 100ms);
            if (fd >= 0) {
                ::close(fd);
                return pid;
            }
            std::this_thread::sleep_for(50ms);
        }
        vantry::test::proc::End(pid, 2s);
        return pid_t{-1};
    };
    const pid_t agent = start(kAgentPort, {"--request-rate", "1000000"});
    const pid_t defaults = start(kDefaultsPort, {});
    if (agent < 0 || defaults < 0) {
        std::printf("bench_agent: vantry-agent did not start (see %s)\n", log.c_str());
        for (pid_t p : {agent, defaults}) {
            if (p > 0)
                vantry::test::proc::End(p, 2s);
        }
        return 1;
    }

    // Alternating, so that whatever else the machine does falls on both alike.
    std::vector<double> bare, through;
    std::string reply;
    for (int r = 0; r < runs; ++r) {
        bare.push_back(PingPong());
        through.push_back(ThroughAgent(&reply));
    }
    struct Series {
        std::vector<double> own, tools, rate;
    } unlimited, installed;
    std::vector<double> toolCpu;
    for (int r = 0; r < std::max(1, runs / 2); ++r) {
        toolCpu.push_back(SmbStatusCpu(samba.ConfPath()));
        for (auto [pid, port, series] :
             {std::tuple{agent, kAgentPort, &unlimited}, std::tuple{defaults, kDefaultsPort, &installed}}) {
            const Flood f = SharesInitFlood(pid, port, 3s);
            series->own.push_back(f.cpu.own / f.seconds);
            series->tools.push_back(f.cpu.tools / f.seconds);
            series->rate.push_back(static_cast<double>(f.requests) / f.seconds);
        }
    }
    vantry::test::proc::End(agent, 2s);
    vantry::test::proc::End(defaults, 2s);

    const double b = Median(bare), t = Median(through);
    std::printf("getter exchanges, %d per run, median of %d runs (reply \"%s\")\n", kExchanges, runs,
                reply.c_str());
    std::printf("  bare TCP ping-pong of 101-byte blocks: %10.0f /s\n", b);
    std::printf("  through vantry-agent (StreamRequest):  %10.0f /s\n", t);
    std::printf("  ratio agent / bare:                    %10.3f\n", b > 0 ? t / b : 0.0);
    const double tool = Median(toolCpu);
    std::printf(
        "SharesInit flood from 8 connections, 3 s a run, median of %zu runs; one bare smbstatus run: "
        "%.3f s CPU\n",
        toolCpu.size(), tool);
    for (auto [name, series] :
         {std::pair{"no request rate", &unlimited}, std::pair{"default settings", &installed}}) {
        const double tools = Median(series->tools);
        std::printf(
            "  %-16s: %8.0f requests/s; agent CPU %.3f s/s, its Samba tools %.3f s/s = %.2f smbstatus "
            "runs/s\n",
            name, Median(series->rate), Median(series->own), tools, tool > 0 ? tools / tool : 0.0);
    }
    SlowAgent();
    return 0;
}
