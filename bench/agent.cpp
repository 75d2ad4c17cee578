// Getter exchanges per second through the agent, as a ratio to a bare TCP ping-pong of 101-byte
// blocks measured in the same run on the same loopback.
//
// The agent is the real vantry-agent (beside this program), serving a private smbd; the getter is
// "ShareName0" after one "SharesInit", so the share set is in memory and no Samba tool runs per
// exchange. The ping-pong is a thread of this program that answers each block with a fixed
// reply: what the wire and the kernel cost without any of our code on either side.
//
// Needs root and a network namespace of its own: scripts/netns-run build/bin/bench_agent [--runs N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <vector>

#include "netinfo/AgentConnection.h"
#include "platform/AgentStream.h"
#include "support/PrivateSamba.h"
#include "support/TestUtil.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAgentPort = 1234;
constexpr int kPingPort = 1235;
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::string why;
    // Root, the Samba tools and a network namespace of its own whose look-ups stay in files.
    if (!vantry::test::PrivateSamba::CanRun(&why)) {
        std::printf("bench_agent: skipped: %s\n", why.c_str());
        return 0;
    }
    vantry::test::PrivateSamba samba;
    if (!samba.Start(&why)) {
        std::printf("bench_agent: private smbd did not start: %s\n", why.c_str());
        return 1;
    }
    const std::string log = samba.Dir() + "/agent.log";
    const pid_t agent = vantry::test::proc::Spawn(
        {vantry::test::BinDir() + "/vantry-agent", "--listen", "127.0.0.1", "--port",
         std::to_string(kAgentPort), "--socket", "none", "--smb-conf", samba.ConfPath(), "--quiet"},
        "", log);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        const int fd = vantry::ConnectTcp("127.0.0.1", kAgentPort, 100ms);
        up = fd >= 0;
        if (fd >= 0)
            ::close(fd);
        if (!up)
            std::this_thread::sleep_for(50ms);
    }
    if (!up) {
        std::printf("bench_agent: vantry-agent did not start (see %s)\n", log.c_str());
        vantry::test::proc::End(agent, 2s);
        return 1;
    }

    // Alternating, so that whatever else the machine does falls on both alike.
    std::vector<double> bare, through;
    std::string reply;
    for (int r = 0; r < runs; ++r) {
        bare.push_back(PingPong());
        through.push_back(ThroughAgent(&reply));
    }
    vantry::test::proc::End(agent, 2s);

    const double b = Median(bare), t = Median(through);
    std::printf("getter exchanges, %d per run, median of %d runs (reply \"%s\")\n", kExchanges, runs,
                reply.c_str());
    std::printf("  bare TCP ping-pong of 101-byte blocks: %10.0f /s\n", b);
    std::printf("  through vantry-agent (StreamRequest):  %10.0f /s\n", t);
    std::printf("  ratio agent / bare:                    %10.3f\n", b > 0 ? t / b : 0.0);
    return 0;
}
