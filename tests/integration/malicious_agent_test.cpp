// A second computer whose agent is broken or hostile: a stand-in agent the test runs on loopback
// (inside scripts/netns-run's namespace) answers late, never ends its reply, drips it, pours it,
// or answers counts and results no agent gives. Each ends as a failed request: the computer goes
// offline with a line in the log, the program goes on, and "Connect to server" brings the
// computer back on a new connection that never sees the old connection's late reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Server.h"
#include "netinfo/AgentConnection.h"
#include "netinfo/ServerOnline.h"
#include "platform/AgentStream.h"
#include "platform/SocketIo.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 1299;
const std::string kComputer = "\\\\127.0.0.1";

// The stand-in agent: accepts connections one after another and hands each request's command to
// the test's answer function, which writes whatever it likes on the connection.
class StandInAgent {
  public:
    using Answer = std::function<void(int fd, const std::string& command, int connection)>;

    explicit StandInAgent(Answer answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
              ::listen(listener_, 8) == 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~StandInAgent() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    bool Ok() const { return ok_; }
    bool Stopping() const { return stop_; }
    int Connections() const { return connections_; }

  private:
    void Run() {
        std::vector<std::thread> served;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int number = ++connections_;
            served.emplace_back([this, fd, number] {
                std::string block;
                while (!stop_) {
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, 50) <= 0)
                        continue;
                    char buf[kAgentBlockSize];
                    const ssize_t n = ::recv(fd, buf, sizeof buf - block.size(), 0);
                    if (n <= 0)
                        break;
                    block.append(buf, static_cast<std::size_t>(n));
                    if (block.size() < kAgentBlockSize)
                        continue;
                    answer_(fd, block.substr(0, block.find('\0')), number);
                    block.clear();
                }
                ::close(fd);
            });
        }
        for (auto& t : served)
            t.join();
    }

    Answer answer_;
    int listener_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

void Send(int fd, const std::string& text) {
    SendWithDeadline(fd, text.data(), text.size(), Clock::now() + 5s);
}

// What a well-behaved agent with one share and no clients answers.
std::string Benign(const std::string& command) {
    if (command == "SharesInit")
        return "1";
    if (command == "ShareName0")
        return "docs";
    if (command == "SharePath0")
        return "/srv/docs";
    if (command == "ShareType0")
        return "0";
    return "0";
}

// A model with one computer reached through its agent, and the log it writes to.
struct Watcher {
    Watcher() {
        h.model.Context.Log = &log;
        node = &h.AddComputer(kComputer, true);
    }
    // One tick, however long the agent makes it; its length.
    Clock::duration Tick() {
        const auto started = Clock::now();
        h.clock.AdvanceSeconds(1);
        h.Tick();
        return Clock::now() - started;
    }
    bool Logged(const std::string& part) const {
        for (const std::string& l : log.lines) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void ExpectOfflineAndRunning() {
        EXPECT_FALSE(node->Online);
        EXPECT_FALSE(h.app.terminated) << "one remote computer cannot end the program";
        EXPECT_TRUE(h.box.shown.empty()) << h.box.Texts().front();
        EXPECT_TRUE(Logged("The agent of " + kComputer + " failed"));
        EXPECT_TRUE(Logged("offline until \"Connect to server\""));
    }
    // What "Connect to server" does first: online, the agent connection opened again.
    void Connect() { SetServerOnline(*node, true, h.box); }

    FakeNetSource unused;
    TickHarness h{unused};
    FakeLog log;
    ServerNodeT* node = nullptr;
};

class MaliciousAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HostsFileIsOurs())
            GTEST_SKIP() << "run it through scripts/netns-run: it listens on loopback";
        ::setenv("VANTRY_AGENT_PORT", std::to_string(kPort).c_str(), 1);
    }
};

TEST_F(MaliciousAgent, ResultsNoAgentGivesTakeTheComputerOfflineAndTheProgramGoesOn) {
    const struct {
        std::string command, bad;
    } cases[] = {{"SharesInit", "-7"},
                 {"SharesInit", "2147483647"},
                 {"ConnectionsInitdocs", "-53"},
                 {"ConnectionsInitdocs", "2147483647"},
                 {"SharesExit", "-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.bad);
        StandInAgent agent([&](int fd, const std::string& command, int connection) {
            // The first connection is hostile; the one "Connect to server" opens is not.
            Send(fd, (connection == 1 && command == c.command ? c.bad : Benign(command)) + "\r\r");
        });
        ASSERT_TRUE(agent.Ok());
        Watcher w;
        EXPECT_LT(w.Tick(), 10s) << "a count of 2^31 is no loop of 2^31 requests";
        w.ExpectOfflineAndRunning();
        EXPECT_TRUE(w.Logged("\"" + c.command + "\" answered " + c.bad));

        w.Tick();
        EXPECT_FALSE(w.node->Online) << "offline stays offline";
        w.Connect();
        w.Tick();
        EXPECT_TRUE(w.node->Online);
        EXPECT_EQ(agent.Connections(), 2);
    }
}

TEST_F(MaliciousAgent, LateEndlessDrippingAndPouredRepliesEndAsFailedRequests) {
    enum class Way { Late, Silent, Drip, Pour };
    for (const Way way : {Way::Late, Way::Silent, Way::Drip, Way::Pour}) {
        SCOPED_TRACE(static_cast<int>(way));
        std::atomic<bool> done{false};
        StandInAgent agent([&](int fd, const std::string& command, int connection) {
            if (connection > 1 || command != "SharesInit") {
                Send(fd, Benign(command) + "\r\r");
                return;
            }
            const std::string flood(4096, '9');
            switch (way) {
                case Way::Late:
                    // After the client's wait: "-2310" would be the next request's answer.
                    std::this_thread::sleep_for(8s);
                    Send(fd, "-2310\r\r");
                    break;
                case Way::Silent:
                    break;
                case Way::Drip:
                    for (int i = 0; i < 40 && !done; ++i) {
                        Send(fd, "1");
                        std::this_thread::sleep_for(500ms);
                    }
                    break;
                case Way::Pour:
                    for (int i = 0; i < 4096 && !done; ++i) {
                        if (!SendWithDeadline(fd, flood.data(), flood.size(), Clock::now() + 1s))
                            break;
                    }
                    break;
            }
        });
        ASSERT_TRUE(agent.Ok());
        Watcher w;
        // Seven seconds of silence, fifteen of a trickle: bounded, and far below a minute.
        EXPECT_LT(w.Tick(), 20s);
        w.ExpectOfflineAndRunning();
        done = true;
        w.Connect();
        if (way == Way::Late)
            std::this_thread::sleep_for(2s);  // the late reply has gone out by now
        w.Tick();
        EXPECT_TRUE(w.node->Online) << "the new connection answers for itself";
        EXPECT_EQ(StreamRequest(w.node->Server->AgentStream.get(), "ConnectionsInitdocs"), "0")
            << "never the old connection's late -2310";
    }
}

}  // namespace
}  // namespace vantry::test
