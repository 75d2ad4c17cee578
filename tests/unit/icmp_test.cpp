// The tracer over a scripted echo service: which hops it records, in which order, how many
// requests each time-to-live gets and when it gives up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "guard/Icmp.h"
#include "platform/HostAddress.h"
#include "platform/HostNameResolver.h"
#include "support/FakeEcho.h"
#include "support/FakeHostNameResolver.h"

using namespace vantry;
using namespace vantry::test;
using ::testing::Each;
using ::testing::ElementsAre;

namespace {

// Runs the tracer against a fake echo service and compares the recorded hops, the requests sent
// and the elapsed time the fake reports. A test that traces first gives the fake a script, which
// turns destination, time-to-live and zero-based attempt into an answer, or into nothing for
// silence, and then calls Execute. Results come back twice: as text in HopList, and as hop number
// and address through OnRoute, which the fixture collects in routes. The last test leaves the
// tracer and checks the conversions between addresses, their text and host names.
const IpAddr R1 = Ip(10, 0, 1, 1), R2 = Ip(10, 0, 2, 1), R3 = Ip(10, 0, 3, 1), Dest = Ip(10, 0, 9, 9),
             Other = Ip(10, 0, 8, 8);

struct Hop {
    int hop;
    IpAddr ip;
    bool operator==(const Hop&) const = default;
};

// The order of the members matters: echo is built before tracer because the tracer's initializer
// uses it, and it is destroyed after it.
class TraceTest : public ::testing::Test {
  protected:
    TraceTest() {
        tracer.Hostname = "10.0.9.9";
        // The callback captures this, so it fills the routes of the same test object. Comparing
        // addresses shows that the sender passed in is the tracer itself and not a copy.
        tracer.OnRoute = [this](TICMP& sender, std::uint8_t hop, IpAddr ip, std::uint32_t) {
            EXPECT_EQ(&sender, &tracer);
            routes.push_back({hop, ip});
        };
    }
    // How many requests went out per time-to-live.
    std::map<int, int> PerTtl() const {
        std::map<int, int> count;
        for (const SentProbe& p : echo.Sent())
            ++count[p.Ttl];
        return count;
    }

    FakeEchoService echo;
    TTraceRoute tracer{echo, {}};
    std::vector<Hop> routes;
};

// Path puts the routers on time-to-lives 1 to 3 and the host answers at 4, so the expected hop
// numbers equal the time-to-lives answered.
TEST_F(TraceTest, RoutersThenTheHostGiveOneHopEachInOrder) {
    echo.script = FakeEchoService::Path({R1, R2, R3}, Dest);
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.1.1", "10.0.2.1", "10.0.3.1", "10.0.9.9"));
    EXPECT_THAT(routes, ElementsAre(Hop{1, R1}, Hop{2, R2}, Hop{3, R3}, Hop{4, Dest}));
    EXPECT_TRUE(tracer.Done());
    // Nothing waits for a time-out when everybody answers, and nobody needs a retry.
    EXPECT_LT(echo.ElapsedMs(), 100);
    // Requests sent ahead beyond the host are in this count too, so a needless retry there would
    // also fail.
    for (const auto& [ttl, count] : PerTtl())
        EXPECT_EQ(count, 1) << "ttl " << ttl;
}

// Time-to-live 1 answers after 300 ms, higher ones after 5 ms. The tracer must hold the host's
// early success back until hop 1 is settled, and list the host once although several time-to-lives
// can reach it.
TEST_F(TraceTest, LaterHopsAnsweringFirstStillComeOutInOrder) {
    echo.script = [](IpAddr, std::uint8_t ttl, int) -> std::optional<FakeAnswer> {
        if (ttl == 1)
            return FakeAnswer{R1, kIpTtlExpiredTransit, 300};
        return FakeAnswer{Dest, kIpSuccess, 5};
    };
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.1.1", "10.0.9.9"));
}

TEST_F(TraceTest, HostAnsweringAtTheFirstTimeToLiveIsOneHop) {
    tracer.Hostname = "127.0.0.1";
    echo.script = [](IpAddr to, std::uint8_t, int) -> std::optional<FakeAnswer> {
        return FakeAnswer{to, kIpSuccess, 1};
    };
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("127.0.0.1"));
    EXPECT_THAT(routes, ElementsAre(Hop{1, Ip(127, 0, 0, 1)}));
    EXPECT_LT(echo.ElapsedMs(), 10);
}

TEST_F(TraceTest, SuccessFromAnotherAddressIsRecordedAndTheSameTimeToLiveTriedAgain) {
    // The second request of time-to-live 1 is answered by a router; a success from somebody else
    // does not count as the host, and the hop number stays where it was.
    echo.script = [](IpAddr, std::uint8_t ttl, int attempt) -> std::optional<FakeAnswer> {
        if (ttl == 1)
            return attempt == 0 ? FakeAnswer{Other, kIpSuccess, 1} : FakeAnswer{R1, kIpTtlExpiredTransit, 1};
        return FakeAnswer{Dest, kIpSuccess, 1};
    };
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.8.8", "10.0.1.1", "10.0.9.9"));
    // Other carries hop 0 because no time-to-live was finished when it was recorded. R1 then
    // finishes 1 and Dest 2, so HopList has three entries for two hops.
    EXPECT_THAT(routes, ElementsAre(Hop{0, Other}, Hop{1, R1}, Hop{2, Dest}));
}

TEST_F(TraceTest, EachTimeToLiveGetsAtMostThreeRequestsThenTheTraceGoesOn) {
    struct Case {
        const char* name;
        std::optional<FakeAnswer> hop2;  // every answer for time-to-live 2
        std::vector<std::string> hops;
    };
    const Case cases[] = {
        {"silent", std::nullopt, {"10.0.1.1", "10.0.9.9"}},
        {"unreachable", FakeAnswer{R2, kIpDestHostUnreachable, 1}, {"10.0.1.1", "10.0.9.9"}},
        // Somebody else answers every retry: each is noted, then the next time-to-live.
        {"another address",
         FakeAnswer{Other, kIpSuccess, 1},
         {"10.0.1.1", "10.0.8.8", "10.0.8.8", "10.0.8.8", "10.0.9.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service and tracer per case keep counts and elapsed time from adding up. This
        // tracer gets no OnRoute, so Execute must also run without one.
        FakeEchoService world;
        world.script = [&c](IpAddr, std::uint8_t ttl, int) -> std::optional<FakeAnswer> {
            if (ttl == 1)
                return FakeAnswer{R1, kIpTtlExpiredTransit, 1};
            if (ttl == 2)
                return c.hop2;
            return FakeAnswer{Dest, kIpSuccess, 1};
        };
        TTraceRoute t(world, {});
        t.Hostname = "10.0.9.9";
        t.Execute();
        EXPECT_EQ(t.HopList, c.hops);
        std::map<int, int> perTtl;
        for (const SentProbe& p : world.Sent())
            ++perTtl[p.Ttl];
        for (const auto& [ttl, count] : perTtl)
            EXPECT_LE(count, TTraceRoute::kProbesPerHop) << "ttl " << ttl;
        EXPECT_EQ(perTtl[2], 3);
        // The silent hop costs about one wait: its retries went out soon after the first.
        EXPECT_LE(world.ElapsedMs(), 5000 + TTraceRoute::kRetryDelay.count() + 10);
    }
}

// The two attempts name different routers, so the list tells which one counted: R1 comes 1 ms
// after the limit of 1000 and is dropped, R2 answers the retry within 20 ms.
TEST_F(TraceTest, AReplyLaterThanTheTimeoutDoesNotCount) {
    tracer.Timeout = 1000;
    echo.script = [](IpAddr, std::uint8_t ttl, int attempt) -> std::optional<FakeAnswer> {
        if (ttl == 1)
            return attempt == 0 ? FakeAnswer{R1, kIpTtlExpiredTransit, 1001}
                                : FakeAnswer{R2, kIpTtlExpiredTransit, 20};
        return FakeAnswer{Dest, kIpSuccess, 1};
    };
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.2.1", "10.0.9.9"));
}

// The host stays silent, so nothing answers from time-to-live 3 on and Done remains false. Five
// waits of 5000 ms in turn would take 25000 ms; the limit below leaves room for one, a retry delay
// and 10 ms of slack.
TEST_F(TraceTest, FiveSilentTimeToLivesInARowEndTheTraceWithinOneWait) {
    echo.script = FakeEchoService::Path({R1, R2}, Dest, /*destinationAnswers=*/false);
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.1.1", "10.0.2.1"));
    EXPECT_FALSE(tracer.Done());
    // Time-to-lives 3 to 7 were silent; all waited for at once.
    EXPECT_LE(echo.ElapsedMs(), 5000 + TTraceRoute::kRetryDelay.count() + 10);
    const std::map<int, int> perTtl = PerTtl();
    // The map is sorted, so rbegin holds the highest time-to-live sent. The bound adds 2 answered,
    // 5 silent and one window of requests sent ahead.
    EXPECT_LE(perTtl.rbegin()->first, 2 + 5 + TTraceRoute::kWindow);
}

// A 0 in the path is a silent router. Time-to-lives 2 to 5 are one short of the five that end a
// trace, and R3 keeps hop number 6 although it is the second entry in HopList.
TEST_F(TraceTest, FourSilentTimeToLivesThenAnAnswerGoesOn) {
    echo.script = FakeEchoService::Path({R1, 0, 0, 0, 0, R3}, Dest);
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.1.1", "10.0.3.1", "10.0.9.9"));
    EXPECT_THAT(routes, ElementsAre(Hop{1, R1}, Hop{6, R3}, Hop{7, Dest}));
}

TEST_F(TraceTest, TimeToLiveLimitEndsTheTrace) {
    tracer.TimeToLive = 2;
    echo.script = FakeEchoService::Path({R1, R2, R3}, Dest);
    tracer.Execute();
    EXPECT_THAT(tracer.HopList, ElementsAre("10.0.1.1", "10.0.2.1"));
    // Sending ahead must respect the limit too: no request may carry a time-to-live of 3.
    EXPECT_EQ(PerTtl().rbegin()->first, 2);
}

// The reply buffer is the block size plus 44 bytes in both runs: 64 gives 108 and 16 gives 60.
TEST_F(TraceTest, RequestDataAndReplyBufferFollowTheBlockSize) {
    echo.script = FakeEchoService::Path({}, Dest);
    tracer.Execute();
    EXPECT_EQ(tracer.ReplySize(), 108u);
    ASSERT_FALSE(echo.Sent().empty());
    for (const SentProbe& p : echo.Sent()) {
        ASSERT_EQ(p.Data.size(), 64u);
        EXPECT_THAT(p.Data, Each(167));
    }
    EXPECT_THAT(echo.ReplyBufferSizes(), Each(108u));

    // A changed block size takes effect at the next Execute, so the last request and the last
    // buffer belong to the second run.
    tracer.Blocksize = 16;
    tracer.Execute();
    EXPECT_EQ(tracer.ReplySize(), 60u);
    EXPECT_EQ(echo.Sent().back().Data.size(), 16u);
    EXPECT_EQ(echo.ReplyBufferSizes().back(), 60u);
    // One handle for the tracer's whole life.
    EXPECT_EQ(echo.HandlesOpened(), 1);
}

class FakeAddresses final : public IHostAddressResolver {
  public:
    std::map<std::string, std::vector<std::string>> known;
    std::vector<std::string> AddressesOf(const std::string& name, int,
                                         const std::function<bool()>&) override {
        // A name that is not in the table gives an empty list, which is how the tests express a
        // failed lookup.
        auto it = known.find(name);
        return it == known.end() ? std::vector<std::string>{} : it->second;
    }
};

// The fixture's own tracer is never run here, so an empty request log proves that t stopped before
// sending.
TEST_F(TraceTest, HostThatCannotBeResolvedSendsNothingAndGivesNoHop) {
    FakeAddresses names;
    TTraceRoute t(echo, {&names, nullptr});
    t.Hostname = "nowhere.test";
    t.Execute();
    EXPECT_TRUE(t.HopList.empty());
    EXPECT_TRUE(echo.Sent().empty());
    EXPECT_EQ(t.Destination(), kInvalidAddress);
}

// The same tracer runs twice. Names are available in the first run but unused until
// ResolveHostname is set; three entries after the second run show that Execute starts the list
// anew. R2 has no name and keeps its address.
TEST_F(TraceTest, HopNamesOnlyWithResolveAndTheAddressWhereThereIsNone) {
    FakeHostNameResolver names;
    names.byIp["10.0.1.1"] = "r1.test";
    names.byIp["10.0.9.9"] = "dest.test";
    echo.script = FakeEchoService::Path({R1, R2}, Dest);
    TTraceRoute t(echo, {nullptr, &names});
    t.Hostname = "10.0.9.9";
    t.Execute();
    EXPECT_THAT(t.HopList, ElementsAre("10.0.1.1", "10.0.2.1", "10.0.9.9"));
    t.ResolveHostname = true;
    t.Execute();
    EXPECT_THAT(t.HopList, ElementsAre("r1.test", "10.0.2.1", "dest.test"));
}

TEST_F(TraceTest, NoEchoGivesTheReasonAsTheError) {
    echo.why = "No ICMP echo available: because";
    // The inner catch checks the text and rethrows, because EXPECT_THROW tests the type alone and
    // needs the exception to reach it.
    EXPECT_THROW(
        {
            try {
                tracer.Execute();
            } catch (const EICMPError& e) {
                EXPECT_STREQ(e.what(), "No ICMP echo available: because");
                throw;
            }
        },
        EICMPError);
}

TEST(IcmpNamesTest, AddressesAndTheirTexts) {
    EXPECT_EQ(AddressToText(Ip(192, 168, 1, 7)), "192.168.1.7");
    EXPECT_EQ(AddressToText(Ip(10, 0, 0, 255)), "10.0.0.255");
    EXPECT_EQ(AddressToText(Ip(0, 0, 0, 0)), "0.0.0.0");

    FakeAddresses names;
    // The IPv6 address comes first on purpose: ResolveAddress must pass over it and take the first
    // IPv4 one, 10.1.2.3.
    names.known["host.test"] = {"fd00::1", "10.1.2.3", "10.1.2.4"};
    EXPECT_EQ(ResolveAddress("", &names), kInvalidAddress);
    EXPECT_EQ(ResolveAddress("192.168.1.7", &names), Ip(192, 168, 1, 7));
    EXPECT_EQ(ResolveAddress("host.test", &names), Ip(10, 1, 2, 3));
    EXPECT_EQ(ResolveAddress("other.test", &names), kInvalidAddress);
    // Dotted text is converted without a resolver, while a name without one gives kInvalidAddress.
    EXPECT_EQ(ResolveAddress("192.168.1.7", nullptr), Ip(192, 168, 1, 7));
    EXPECT_EQ(ResolveAddress("host.test", nullptr), kInvalidAddress);

    FakeHostNameResolver reverse;
    reverse.byIp["10.1.2.3"] = "host.test";
    EXPECT_EQ(AddressToHostName(Ip(10, 1, 2, 3), &reverse), "host.test");
    EXPECT_EQ(AddressToHostName(Ip(10, 1, 2, 4), &reverse), "10.1.2.4");
    EXPECT_EQ(AddressToHostName(Ip(10, 1, 2, 4), nullptr), "10.1.2.4");
}

}  // namespace
