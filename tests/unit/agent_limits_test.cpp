// What a peer can cost the agent: the shared listings (one Samba listing a window for every
// connection), the per-peer budgets of connections, requests and log lines, and the time-outs of
// a connection that sends nothing or drips its block. The listener runs on a Unix socket here.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/AgentServer.h"
#include "agent/ListingCache.h"
#include "agent/PeerLimits.h"
#include "netinfo/AgentConnection.h"
#include "platform/AgentStream.h"
#include "platform/SocketIo.h"
#include "support/FakeNetSource.h"
#include "support/FakeSecurityLog.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two shares, two clients on docs, one file open for alice and two sessions: these give the counts
// 2, 2, 1 and 2 that the tests expect. The order of the calls fixes the indices, so docs is share
// 0 and IPC$ share 1.
FakeNetSource SampleSource() {
    FakeNetSource s;
    s.AddShare("docs", "/srv/docs").remark = "Documents";
    s.AddShare("IPC$", "", 3);
    s.Connect("docs", "10.0.0.2", "alice");
    s.Connect("docs", "10.0.0.3", "bob");
    s.OpenFile("/srv/docs/a.txt", "alice");
    s.Local().sessions = {{0, "10.0.0.2", "alice"}, {0, "10.0.0.3", "bob"}};
    return s;
}

// A clock the test moves.
struct ManualClock {
    Clock::time_point now = Clock::now();
    SteadyNow Fn() {
        // The function reads the clock through this, so a change of now counts at the next call,
        // and the clock must outlive the cache it is given to.
        return [this] { return now; };
    }
};

struct CountingAddresses final : IClientAddressSource {
    int calls = 0;
    std::string AddressOf(const std::string& client) override {
        ++calls;
        return client == "10.0.0.2" ? "10.0.0.2" : "";
    }
};

TEST(ListingCacheTest, OneListingOfEachKindServesEveryConnectionWithinTheWindow) {
    FakeNetSource source = SampleSource();
    ManualClock clock;
    // The window is a second of this clock, which stands still until the test moves it. However
    // slow the machine is, the three connections ask within one window.
    ListingCache cache(source, 1000ms, clock.Fn());
    CachedSource a(cache), b(cache), c(cache);
    for (CachedSource* s : {&a, &b, &c}) {
        EXPECT_EQ(s->SharesInit(nullptr), 2);
        EXPECT_EQ(s->ConnectionsInit(nullptr, "docs"), 2);
        EXPECT_EQ(s->FilesInit(nullptr, "alice", nullptr), 1);
        EXPECT_EQ(s->SessionsInit(nullptr), 2);
    }
    EXPECT_EQ(source.CallCount("SharesInit"), 1);
    EXPECT_EQ(source.CallCount("ConnectionsInit"), 1);
    EXPECT_EQ(source.CallCount("FilesInit"), 1);
    EXPECT_EQ(source.CallCount("SessionsInit"), 1);

    // Each connection's sets stay its own: one releasing its set leaves the others' alone.
    EXPECT_EQ(b.SharesExit(), 0);
    EXPECT_EQ(b.ShareName(0), nullptr);
    EXPECT_STREQ(a.ShareName(0), "docs");
    EXPECT_STREQ(a.ShareRemark(0), "Documents");
    EXPECT_EQ(a.ShareType(1), 3);
    EXPECT_EQ(a.ShareType(2), 65535) << "out of range, as the source says it";
    EXPECT_STREQ(c.ConnectionUserName(1), "bob");
    EXPECT_EQ(c.ConnectionName(2), nullptr);
    EXPECT_STREQ(c.FilePath(0), "/srv/docs/a.txt");
    EXPECT_STREQ(c.SessionUser(1), "10.0.0.3");
    // No connection has listed lp yet, so this call reaches the source although the window is
    // still open: a listing is kept per argument, not per kind alone.
    source.Local().connectionsInit["lp"] = -2310;
    EXPECT_EQ(a.ConnectionsInit(nullptr, "lp"), -2310) << "errors are listings too";

    // What a set held when it was made does not change under it.
    source.Disconnect("10.0.0.3");
    // One millisecond past the window. c has made no new set since, so it still names bob while
    // b's new listing of docs holds only alice.
    clock.now += 1001ms;
    EXPECT_STREQ(a.ShareName(0), "docs");
    EXPECT_EQ(b.SharesInit(nullptr), 2);
    EXPECT_EQ(b.ConnectionsInit(nullptr, "docs"), 1) << "a new window reads the source again";
    EXPECT_EQ(source.CallCount("SharesInit"), 2);
    EXPECT_STREQ(c.ConnectionUserName(1), "bob") << "the older set is that connection's until its next Init";
}

TEST(ListingCacheTest, KicksAndAddressesOfClientsThatAreNotThereCostTheSourceNothing) {
    FakeNetSource source = SampleSource();
    // Kicked clients stay in the fake's sessions, so the later steps can look for the same ones
    // again.
    source.kickDisconnects = false;
    ManualClock clock;
    ListingCache cache(source, 1000ms, clock.Fn());
    CachedSource s(cache);
    CountingAddresses addresses;
    CachedAddresses cached(cache, addresses);

    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(s.KickUser(nullptr, "10.9.9.9", nullptr, 0), neterr::kClientNameNotFound);
        // The client is there but as alice, so a kick that names bob matches no session and is
        // answered without the source.
        EXPECT_EQ(s.KickUser(nullptr, "10.0.0.2", "bob", 0), neterr::kClientNameNotFound);
        // A new name each time: keeping answers by name would not help here, the listing itself
        // has to show that the client is not there.
        EXPECT_EQ(cached.AddressOf("nobody-here-" + std::to_string(i)), "");
        EXPECT_EQ(cached.AddressOf("10.0.0.2"), "10.0.0.2");
    }
    EXPECT_TRUE(source.kicks.empty());
    EXPECT_EQ(addresses.calls, 1) << "a known client once a window, an unknown one never";
    EXPECT_EQ(source.CallCount("SessionsInit"), 1);

    EXPECT_EQ(s.KickUser(nullptr, "\\\\10.0.0.2", "ALICE", 7), 0) << "names as loosely as the source";
    ASSERT_EQ(source.kicks.size(), 1u);
    // The check ignores the backslashes and the case, yet the source gets the text as it was
    // given.
    EXPECT_EQ(source.kicks[0].client, "\\\\10.0.0.2");
    EXPECT_EQ(source.kicks[0].key, 7);
    // A kick ends the window: the state it showed is over.
    EXPECT_EQ(s.SharesInit(nullptr), 2);
    // The clock has not moved since the test began, so the second read comes from the kick alone.
    EXPECT_EQ(source.CallCount("SharesInit"), 2);
    EXPECT_EQ(s.KickUser(nullptr, "", nullptr, 0), neterr::kClientNameNotFound);

    // A client that came after this window's listing was taken: one early listing finds it, and
    // misses after it wait for the next window.
    clock.now += 2s;
    // This takes the new window's listing while carol is still missing from it. Without it the
    // kick below would open the window itself, find her at once and need no early listing.
    EXPECT_EQ(cached.AddressOf("10.0.0.2"), "10.0.0.2");
    source.Local().sessions.push_back({0, "10.0.0.4", "carol"});
    clock.now += 10ms;
    EXPECT_EQ(s.KickUser(nullptr, "10.0.0.4", nullptr, 0), 0);
    EXPECT_EQ(source.kicks.size(), 2u);
    const int listings = source.CallCount("SharesInit");
    // Twenty misses over 200 ms, each for another name. If every miss could force a listing, the
    // count would rise by twenty.
    for (int i = 0; i < 20; ++i) {
        clock.now += 10ms;
        const std::string name = "10.9.9." + std::to_string(i);
        EXPECT_EQ(s.KickUser(nullptr, name.c_str(), nullptr, 0), neterr::kClientNameNotFound);
    }
    EXPECT_LE(source.CallCount("SharesInit"), listings + 2) << "at most one early listing a window";

    source.Local().sessionsInit = -2114;
    clock.now += 2s;
    source.kickResult = 2114;
    // The client is in no session, and still the reply is the source's 2114 and not
    // kClientNameNotFound, which shows that the kick was passed on.
    EXPECT_EQ(s.KickUser(nullptr, "10.9.9.9", nullptr, 0), 2114) << "without a listing the source decides";
}

TEST(HostNameCacheTest, OneLookUpPerAddressWhileItIsKept) {
    struct Names final : IHostNameResolver {
        int calls = 0;
        std::string HostNameOf(const std::string& ip, const std::function<bool()>&) override {
            ++calls;
            return "pc-" + ip;
        }
    } names;
    ManualClock clock;
    CachedHostNames cached(names, 30s, clock.Fn());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(cached.HostNameOf("10.0.0.2", {}), "pc-10.0.0.2");
    EXPECT_EQ(names.calls, 1);
    clock.now += 31s;
    cached.HostNameOf("10.0.0.2", {});
    EXPECT_EQ(names.calls, 2);
}

TEST(PeerLimitsTest, BucketsConnectionsAndDelays) {
    const auto t0 = Clock::now();
    // Two connections and ten requests a second for each peer, which makes a burst of twenty
    // requests.
    PeerTable table(PeerLimitSettings{2, 10});
    EXPECT_TRUE(table.AddConnection("10.0.0.9", t0));
    EXPECT_TRUE(table.AddConnection("10.0.0.9", t0));
    EXPECT_FALSE(table.AddConnection("10.0.0.9", t0)) << "two at once per peer";
    EXPECT_TRUE(table.AddConnection("10.0.0.8", t0)) << "another peer has places of its own";
    // A burst of two seconds' worth goes at once; after it, one request every 100 ms.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(table.RequestDelay("10.0.0.9", t0), 0ms) << i;
    // The twenty are spent, so this request owes one, a tenth of a second at ten a second. The
    // next owes two and waits 200 ms: a delayed request is charged as well.
    EXPECT_EQ(table.RequestDelay("10.0.0.9", t0), 100ms);
    EXPECT_EQ(table.RequestDelay("10.0.0.9", t0), 200ms);
    EXPECT_EQ(table.RequestDelay("10.0.0.8", t0), 0ms);
    // The balance was -2; a second adds ten, so eight requests are free again and this one takes
    // the first.
    EXPECT_EQ(table.RequestDelay("10.0.0.9", t0 + 1s), 0ms) << "refilled by ten, owing two";
    EXPECT_EQ(table.RequestDelay("10.0.0.9", t0 + 1s), 0ms);
    table.RemoveConnection("10.0.0.9");
    EXPECT_TRUE(table.AddConnection("10.0.0.9", t0));
}

TEST(PeerLimitsTest, LogLinesBeyondAPeersBudgetAreCountedAndTheCountIsWritten) {
    LogLimitSettings settings;
    settings.linesPerSecondPerPeer = 10;
    settings.burstPerPeer = 20;
    settings.linesPerSecond = 1000;
    settings.burst = 1000;
    LogLimiter limiter(settings);
    // The time stands still during the loop, so nothing is refilled and the counts come out exact:
    // 20 of 100000 written, 99980 held back.
    auto t = Clock::now();
    std::size_t written = 0;
    for (int i = 0; i < 100000; ++i)
        written += limiter.Admit("10.0.0.9", "line", t).size();
    EXPECT_EQ(written, 20u) << "the burst, then nothing";
    EXPECT_EQ(limiter.Suppressed(), 99980u);
    EXPECT_EQ(limiter.Admit("10.0.0.8", "other", t), std::vector<std::string>{"other"})
        << "another peer still has its own budget";

    t += 1s;
    // The second has refilled ten lines. The count of what was held back comes first, then the
    // line itself.
    const auto next = limiter.Admit("10.0.0.9", "later", t);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], "10.0.0.9: 99980 log lines suppressed");
    EXPECT_EQ(next[1], "later");

    // The line "later" used one of the ten refilled and the count line none, so nine of these
    // fifty pass and 41 are held back, the number Flush reports.
    for (int i = 0; i < 50; ++i)
        limiter.Admit("10.0.0.9", "more", t);
    EXPECT_TRUE(limiter.Flush(t).empty()) << "no budget left in this second";
    EXPECT_EQ(limiter.Flush(t + 1s), std::vector<std::string>{"10.0.0.9: 41 log lines suppressed"});
    EXPECT_TRUE(limiter.Flush(t + 10s).empty());
}

TEST(PeerLimitsTest, TheWholeLogHasABudgetAndNewPeersShareOneBeyondTheTableSize) {
    LogLimitSettings settings;
    settings.linesPerSecond = 5;
    settings.burst = 5;
    settings.maxPeers = 3;
    LogLimiter limiter(settings);
    const auto t = Clock::now();
    std::size_t written = 0;
    // A thousand names with one line each: counting per name alone would hold back none of them.
    for (int peer = 0; peer < 1000; ++peer)
        written += limiter.Admit("10.1.0." + std::to_string(peer), "refused", t).size();
    EXPECT_EQ(written, 5u);
    const auto later = limiter.Flush(t + 1s);
    ASSERT_FALSE(later.empty());
    EXPECT_LE(later.size(), 4u) << "three peers and all the others together";
    EXPECT_NE(later.back().find("other peers: "), std::string::npos) << later.back();
}

// ---- the listener ------------------------------------------------------------------------------

class CollectingLog final : public ILog {
  public:
    void Line(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // Searches the copy that Lines returns and takes no lock here: the mutex is not recursive, so
    // holding it while Lines locks it again would hang.
    bool Has(const std::string& part) {
        for (const std::string& l : Lines()) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::string Block(const std::string& command) {
    std::string b = command;
    b.resize(kAgentBlockSize, '\0');
    return b;
}

// Until the peer closes (true) or the limit.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A short poll keeps the limit to within about 20 ms. A time-out and an error of poll both
        // lead back to the check of the time.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buf[256];
        // Zero bytes means that the peer has closed. Whatever else arrives is thrown away, so a
        // test that still needs a reply must not wait here.
        if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0)
            return true;
    }
    return false;
}

class AgentLimitsTest : public ::testing::Test {
  protected:
    AgentLimitsTest() {
        char dir[] = "/tmp/vantry-agent-limits-XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        config.socketPath = dir_ + "/agent.sock";
        config.ioTimeout = 300ms;
        config.firstRequestTimeout = 400ms;
        config.idleTimeout = 5s;
        config.history = false;
    }
    ~AgentLimitsTest() override {
        if (server_) {
            // Stop makes Run return, and the thread has to be joined before the server it runs on
            // is destroyed. A test that took its server down itself has left server_ empty and
            // skips this.
            server_->Stop();
            thread_.join();
            server_.reset();
        }
        std::filesystem::remove_all(dir_);
    }
    void Start() {
        AgentServices services;
        // Each call makes a new source over the one cache, so connections share the listings but
        // keep sets of their own.
        services.NewSource = [this] { return std::make_unique<CachedSource>(cache); };
        services.Security = &security;
        server_ = std::make_unique<AgentServer>(config, services, log);
        std::string why;
        ASSERT_TRUE(server_->Open(&why)) << why;
        thread_ = std::thread([this] { server_->Run(); });
    }
    int Client() { return ConnectUnix(config.socketPath, 2s); }

    FakeNetSource source = SampleSource();
    ListingCache cache{source, 1000ms};
    AgentConfig config;
    CollectingLog log;
    FakeSecurityLog security;
    std::string dir_;
    std::unique_ptr<AgentServer> server_;
    std::thread thread_;
};

TEST_F(AgentLimitsTest, AFloodOfSharesInitFromManyConnectionsReadsSambaOnceAWindow) {
    Start();
    std::vector<std::unique_ptr<UnixAgentConnection>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<UnixAgentConnection>(config.socketPath));
        ASSERT_TRUE(clients.back()->Reopen());
    }
    const auto started = Clock::now();
    int requests = 0;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (auto& c : clients) {
        threads.emplace_back([&c, &wrong] {
            for (int i = 0; i < 100; ++i) {
                if (StreamRequest(c.get(), "SharesInit") != "2")
                    ++wrong;
            }
        });
        requests += 100;
    }
    for (auto& t : threads)
        t.join();
    // The bound grows with the time taken: 0.4 s allows 1 + 0 + 1 = 2 listings, 2.4 s allows 4, so
    // a slow machine does not fail the test.
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(wrong.load(), 0);
    // One listing a window: however long the flood took, no more than its windows' worth.
    EXPECT_LE(source.CallCount("SharesInit"), 1 + static_cast<int>(seconds / 1.0) + 1)
        << requests << " requests in " << seconds << " s";
}

TEST_F(AgentLimitsTest, SilentOrDrippingPeersAreDroppedOnTimeAndOthersAreServed) {
    config.maxPerPeer = 64;
    Start();
    // Silent since it connected: dropped after the first-request time-out.
    const int silent = Client();
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(ClosedWithin(silent, 3s));

    // A byte every 50 ms: the block's 300 ms count from its first byte, not from the last one.
    const int drip = Client();
    ASSERT_GE(drip, 0);
    const std::string block = Block("SharesInit");
    const auto started = Clock::now();
    bool closed = false;
    std::size_t sent = 0;
    while (sent < block.size() && Clock::now() - started < 5s) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error; the signal would end the
        // whole test program.
        if (::send(drip, block.data() + sent, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        ++sent;
        // This wait is also the pause between two bytes.
        if (ClosedWithin(drip, 50ms)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed) << "the whole block went out a byte at a time and was answered";
    // 300 ms at 50 ms a byte is about six bytes; twenty leaves room for a slow machine.
    EXPECT_LT(sent, 20u) << "it was dropped about 300 ms after its first byte";
    ::close(silent);
    ::close(drip);
    EXPECT_TRUE(WaitUntil([&] { return log.Has("incomplete request block"); }, 5s));
    EXPECT_TRUE(log.Has("no request in time"));

    // A connection that sent a whole block may rest between requests for much longer.
    UnixAgentConnection worker(config.socketPath);
    ASSERT_TRUE(worker.Reopen());
    EXPECT_EQ(StreamRequest(&worker, "SharesInit"), "2");
    // Longer than the 400 ms for a first request and the 300 ms for a block, far shorter than the
    // idle limit of 5 s.
    std::this_thread::sleep_for(700ms);
    // The name comes from the set that SharesInit made before the pause, so the agent has kept the
    // connection and its state.
    EXPECT_EQ(StreamRequest(&worker, "ShareName0"), "docs");
}

TEST_F(AgentLimitsTest, APeersConnectionsBeyondItsShareAreRefused) {
    config.maxPerPeer = 3;
    Start();
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(Client());
        ASSERT_GE(held.back(), 0);
    }
    // A connect can return before the agent has taken the connection in, so the test waits until
    // all three are counted.
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 3; }, 5s));
    const int extra = Client();
    EXPECT_TRUE(ClosedWithin(extra, 2s)) << "this uid already has its three";
    EXPECT_TRUE(WaitUntil([&] { return log.Has("already has 3 connections"); }, 2s));
    const auto refusals = security.Records();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].kind, SecurityEvent::AgentRefusal);
    EXPECT_EQ(refusals[0].Field("PEER"), "local uid " + std::to_string(::getuid()));
    EXPECT_EQ(refusals[0].Field("REASON"), refusals[0].Field("PEER") + " already has 3 connections");
    EXPECT_EQ(refusals[0].Field("TRANSPORT"), "unix");
    ::close(extra);
    ::close(held[0]);
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 2; }, 5s));
    UnixAgentConnection again(config.socketPath);
    ASSERT_TRUE(again.Reopen());
    EXPECT_EQ(StreamRequest(&again, "SharesInit"), "2") << "a freed place is the peer's again";
    for (int fd : held)
        ::close(fd);
}

TEST_F(AgentLimitsTest, TheLogHoldsConnectionsAndKicksAndEveryRequestOnlyWhenVerbose) {
    struct Case {
        bool verbose;
        bool requestsLogged;
        std::string kick;  // a client still there
    };
    for (const Case& c : {Case{false, false, "10.0.0.3\rbob\r0"}, Case{true, true, "10.0.0.2\ralice\r0"}}) {
        SCOPED_TRACE(c.verbose ? "verbose" : "default");
        config.history = true;
        config.verbose = c.verbose;
        log.Clear();
        Start();
        {
            UnixAgentConnection client(config.socketPath);
            ASSERT_TRUE(client.Reopen());
            EXPECT_EQ(StreamRequest(&client, "SharesInit"), "2");
            EXPECT_EQ(StreamRequest(&client, "KickUser" + c.kick), "0");
            EXPECT_EQ(StreamRequest(&client, "KickUser10.9.9.9\r\r0"),
                      std::to_string(neterr::kClientNameNotFound));
        }
        // The client went out of scope above and closed its connection. Waiting for this line
        // before Stop makes sure that the client's close ended it and not the agent's own end.
        ASSERT_TRUE(WaitUntil([&] { return log.Has(" disconnected: closed"); }, 5s));
        server_->Stop();
        thread_.join();
        server_.reset();
        EXPECT_TRUE(log.Has(" connected"));
        const std::string shown = PrintableForLog(c.kick);
        EXPECT_TRUE(log.Has(shown + "\"") && log.Has("10.9.9.9")) << "every kick";
        EXPECT_EQ(log.Has("\"SharesInit\" -> \"2\""), c.requestsLogged);
        if (!c.verbose) {
            EXPECT_TRUE(log.Has(" disconnects \"" + shown + "\": done"));
            EXPECT_TRUE(log.Has(" disconnects \"10.9.9.9\\r\\r0\": error " +
                                std::to_string(neterr::kClientNameNotFound)));
        }
        EXPECT_TRUE(security.Records().empty()) << "nobody was refused";
    }
}

TEST_F(AgentLimitsTest, AFloodOfRequestsFromOnePeerWritesABoundedLog) {
    config.history = true;
    config.verbose = true;
    config.requestRate = 1000000;  // the log's budget is what is looked at here
    Start();
    const int fd = Client();
    ASSERT_GE(fd, 0);
    // A block of zero bytes is an empty command. It gets the empty reply, so the flood costs the
    // agent no listing, only the request and its log line.
    const std::string block = Block("");
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += block;
    std::atomic<bool> stop{false};
    // Takes the replies off the socket. Left unread they would fill the buffers, and the agent
    // drops a peer whose replies back up, which would end the flood early.
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0)
                break;
        }
    });
    const auto started = Clock::now();
    int blocks = 0;
    while (Clock::now() - started < 1500ms) {
        // Whole blocks only, as fast as the agent takes them.
        if (!SendWithDeadline(fd, flood.data(), flood.size(), Clock::now() + 2s))
            break;
        blocks += 200;
    }
    // The reader ends within one poll, about 20 ms. It is joined before fd is closed, so it cannot
    // read from a descriptor that is gone or used again.
    stop = true;
    reader.join();
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 0; }, 5s));
    server_->Stop();
    thread_.join();
    const auto lines = log.Lines();
    // The test leaves the log's limits alone and reckons with their defaults. The bound allows the
    // burst, three seconds of refill for a flood of 1.5 s, and twenty more lines.
    const LogLimitSettings limits;
    // The peer's burst and its rate over the flood, a count line now and then, the agent's own.
    EXPECT_LT(static_cast<double>(lines.size()), limits.burstPerPeer + 3 * limits.linesPerSecondPerPeer + 20)
        << blocks << " requests";
    // Without a real flood the bound above would prove nothing: more than 2000 means at least
    // eleven rounds of 200 blocks.
    EXPECT_GT(blocks, 2000);
    EXPECT_TRUE(log.Has("log lines suppressed")) << lines.front() << "\n" << lines.back();
    server_.reset();
}

}  // namespace
}  // namespace vantry::test
