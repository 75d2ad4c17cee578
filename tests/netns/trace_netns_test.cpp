// The tracer on a real path of three hops (namespaces joined by veth pairs), against the
// reference tool on the same path: the same hops, a silent router skipped, a silent target given
// up on. Root; runs inside a namespace of its own (scripts/netns-run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "guard/Icmp.h"
#include "platform/IcmpEcho.h"
#include "support/Topology.h"

using namespace vantry;
using namespace vantry::test;
using ::testing::ElementsAre;

namespace {

// The hops the reference tool lists, "*" where none answered.
std::vector<std::string> ReferenceHops(const std::string& destination, int maxHops) {
    const std::string out = CommandOutput("traceroute -I -n -q 1 -w 1 -m " + std::to_string(maxHops) + " " +
                                          destination + " 2>/dev/null");
    std::vector<std::string> hops;
    std::istringstream lines(out);
    const std::regex hop(R"(^\s*\d+\s+(\S+))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, hop))
            hops.push_back(m[1]);
    }
    return hops;
}

std::vector<std::string> Answered(std::vector<std::string> hops) {
    std::erase(hops, "*");
    return hops;
}

// Passes everything on and notes every time-to-live sent.
class CountingEcho final : public IEchoService {
  public:
    explicit CountingEcho(IEchoService& inner) : inner_(inner) {}
    std::unique_ptr<IEchoHandle> IcmpCreateFile() override {
        std::unique_ptr<IEchoHandle> h = inner_.IcmpCreateFile();
        return h ? std::make_unique<Handle>(std::move(h), *this) : nullptr;
    }
    std::string Unavailable() const override { return inner_.Unavailable(); }
    std::map<int, int> perTtl;

  private:
    class Handle final : public IEchoHandle {
      public:
        Handle(std::unique_ptr<IEchoHandle> inner, CountingEcho& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        EchoClock::time_point Now() override { return inner_->Now(); }
        std::optional<std::uint16_t> SendEcho(IpAddr d, std::span<const std::uint8_t> data,
                                              const IpOptionInformation& o) override {
            ++owner_.perTtl[o.Ttl];
            return inner_->SendEcho(d, data, o);
        }
        std::optional<Answer> WaitReply(EchoClock::time_point deadline,
                                        std::span<std::uint8_t> buffer) override {
            return inner_->WaitReply(deadline, buffer);
        }

      private:
        std::unique_ptr<IEchoHandle> inner_;
        CountingEcho& owner_;
    };
    IEchoService& inner_;
};

class TraceNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!topology.Up(why))
            GTEST_SKIP() << why;
    }
    std::vector<std::string> Trace(IEchoService& echo, const std::string& host) {
        TTraceRoute tracer(echo, {});
        tracer.Hostname = host;
        tracer.Timeout = 1000;
        tracer.OnRoute = [](TICMP&, std::uint8_t, IpAddr, std::uint32_t rtt) { EXPECT_LT(rtt, 1000u); };
        tracer.Execute();
        return tracer.HopList;
    }
    Topology topology;
};

TEST_F(TraceNetnsTest, SameHopsAsTheReferenceWithEitherKindOfSocket) {
    const std::vector<std::string> reference = ReferenceHops(Topology::kTarget, 10);
    ASSERT_THAT(reference, ElementsAre(Topology::kR1, Topology::kR2, Topology::kTarget));

    LinuxEchoService raw(EchoMethod::RawSocket);
    EXPECT_EQ(Trace(raw, Topology::kTarget), reference);

    // Ping sockets are off for everybody, root too, until this namespace allows them.
    ASSERT_EQ(std::system("sysctl -qw net.ipv4.ping_group_range='0 2147483647'"), 0);
    LinuxEchoService chosen;
    EXPECT_EQ(chosen.Method(), EchoMethod::PingSocket);
    // Back to back, so that a router's error is pending on the socket when the next probe goes.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(Trace(chosen, Topology::kTarget), reference) << "run " << run;
    ASSERT_EQ(std::system("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
    LinuxEchoService fallback;
    EXPECT_EQ(fallback.Method(), EchoMethod::RawSocket);

    // A router as the destination, and this computer's own address: one hop.
    EXPECT_THAT(Trace(raw, Topology::kR2), ElementsAre(Topology::kR1, Topology::kR2));
    EXPECT_THAT(Trace(raw, Topology::kClient), ElementsAre(Topology::kClient));
    EXPECT_THAT(Trace(raw, "127.0.0.1"), ElementsAre("127.0.0.1"));
}

TEST_F(TraceNetnsTest, SilentRouterIsSkippedAndTheHopsBehindItStillCome) {
    ASSERT_TRUE(topology.Silence("r1", true));
    const std::vector<std::string> reference = ReferenceHops(Topology::kTarget, 10);
    ASSERT_THAT(reference, ElementsAre("*", Topology::kR2, Topology::kTarget));
    LinuxEchoService raw(EchoMethod::RawSocket);
    EXPECT_EQ(Trace(raw, Topology::kTarget), Answered(reference));
}

TEST_F(TraceNetnsTest, TargetThatNeverAnswersEndsAfterFiveSilentTimeToLives) {
    ASSERT_TRUE(topology.Silence("target", true));
    const std::vector<std::string> reference = ReferenceHops(Topology::kTarget, 7);
    ASSERT_THAT(reference, ElementsAre(Topology::kR1, Topology::kR2, "*", "*", "*", "*", "*"));
    LinuxEchoService raw(EchoMethod::RawSocket);
    CountingEcho counting(raw);
    EXPECT_EQ(Trace(counting, Topology::kTarget), Answered(reference));
    // Time-to-lives 3 to 7 were the five silent ones; beyond them only the window was on the wire.
    ASSERT_FALSE(counting.perTtl.empty());
    EXPECT_LE(counting.perTtl.rbegin()->first, 2 + TTraceRoute::kMaxSilentHops + TTraceRoute::kWindow);
    for (const auto& [ttl, count] : counting.perTtl)
        EXPECT_LE(count, TTraceRoute::kProbesPerHop) << "ttl " << ttl;
}

}  // namespace
