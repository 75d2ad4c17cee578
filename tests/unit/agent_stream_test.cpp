// The agent protocol from both ends: the client's request routine against a scripted peer on a
// socketpair, and the agent's parser, dispatch and listener (on a Unix socket in a temp folder)
// against the scriptable source.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "agent/AgentConfig.h"
#include "agent/AgentRequest.h"
#include "agent/AgentServer.h"
#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/AddressThread.h"
#include "netinfo/AgentConnection.h"
#include "platform/AgentStream.h"
#include "support/FakeHostNameResolver.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

// Short waits: the rules are the same, only the clock runs faster.
constexpr AgentTimeouts kFast{std::chrono::milliseconds(20), std::chrono::milliseconds(150)};

// A deadline for loops that wait for another thread; never reached when things work.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the time, so one that already holds returns at once;
    // afterwards it is tried about every 2 ms, on the thread that called.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Reads exactly n bytes (or what comes before the end or the limit).
std::string ReadBytes(int fd, std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        // Asks for no more than is missing: with 60 of 101 bytes read it takes at most 41, and
        // what follows stays in the socket for the next call.
        const ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

// Everything until the peer closes (true) or the limit (false).
bool ReadToEnd(int fd, std::string& got, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        // An error counts as a close too: when the agent closes with bytes of the client still
        // unread, the client may see a reset instead of a plain end.
        if (r <= 0)
            return true;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return false;
}

// Pads the command with zero bytes to a whole block. A command of 101 characters would fill it and
// leave no zero byte to end it, so the tests of that case build the block themselves.
std::string Block(const std::string& command) {
    std::string b = command;
    b.resize(kAgentBlockSize, '\0');
    return b;
}

// ---- the client's exchange ------------------------------------------------------------------

struct Step {
    enum Kind { Send, Close } kind;
    std::string data;
};

// The agent's end of a socketpair: takes one block, then plays its steps. A send is complete only
// when the client has taken every byte of it, so each send arrives as a read of its own.
class ScriptedPeer {
  public:
    ScriptedPeer(int fd, std::vector<Step> steps) : fd_(fd) {
        thread_ = std::thread([this, steps = std::move(steps)] {
            // The request is read before the first step, so an answer cannot reach the client
            // ahead of its question.
            received = ReadBytes(fd_, kAgentBlockSize);
            for (const Step& s : steps) {
                // A close is the last step played. fd_ becomes -1, so that Join does not close the
                // descriptor a second time.
                if (s.kind == Step::Close) {
                    ::close(fd_);
                    fd_ = -1;
                    return;
                }
                ::send(fd_, s.data.data(), s.data.size(), MSG_NOSIGNAL);
                // SIOCOUTQ gives the number of bytes the client has not read yet. Without this
                // wait "ab\r" and "\r" could arrive as one read, and the cases about the borders
                // of reads would test nothing.
                WaitUntil([this] {
                    int queued = 0;
                    return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
                });
            }
        });
    }
    ~ScriptedPeer() { Join(); }
    // Waits until the steps are done; what the peer took in as its block.
    const std::string& Join() {
        // A second call finds the thread joined and the descriptor at -1, so a test may call Join
        // and the destructor call it again.
        if (thread_.joinable())
            thread_.join();
        // The socket stays open until here even when the steps are done, so a case without steps
        // meets silence and not a close.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return received;
    }
    std::string received;

  private:
    int fd_;
    std::thread thread_;
};

// Closes neither end itself: the stream takes fd[0], and the test or its scripted peer closes
// fd[1].
struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    int fd[2] = {-1, -1};
};

struct WireCase {
    const char* name;
    std::string command;
    std::vector<Step> steps;
    std::string reply;
    bool fails = false;  // the exchange fails: empty reply, connection closed, offline
};

// GoogleTest finds this function by the type of the parameter; without it a failing case would be
// shown as raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireTest, BlockGoesOutWholeAndTheReplyIsCutAsTheRulesSay) {
    const WireCase& c = GetParam();
    Pair pair;
    TSocketAgentStream stream(pair.fd[0], kFast);
    int offline = 0;
    stream.SetOfflineHandler([&] { ++offline; });
    // The peer runs on its own thread before the request starts, since StreamRequest blocks until
    // the reply is complete or has failed.
    ScriptedPeer peer(pair.fd[1], c.steps);
    const std::string reply = StreamRequest(&stream, c.command);
    const std::string received = peer.Join();
    ASSERT_EQ(received.size(), kAgentBlockSize);
    EXPECT_EQ(received, Block(c.command));
    EXPECT_EQ(received.substr(0, c.command.size()), c.command);
    EXPECT_EQ(received.find_first_not_of('\0', c.command.size()), std::string::npos)
        << "zero bytes after the command up to the 101st";
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(offline, c.fails ? 1 : 0);
    EXPECT_EQ(stream.Connected(), !c.fails) << "a failed exchange closes the connection";
    if (c.fails) {
        EXPECT_NE(stream.LastFailure(), "");
    }
}

// The longest command that fits: 100 characters and one zero byte make the block of 101.
const std::string k100(100, 'c');
// More than two blocks long: the size of a block binds the request, not the reply.
const std::string k250(250, 'p');

// A reply ends with CR CR at the end of what has been read, so "a\r\rb" is unfinished and waits
// for more. A zero byte cuts the read it came in: of "12\0xy\r\r" only "12" counts, the CR CR
// behind the zero is lost, and the exchange goes on with "34\r\r" to the reply "1234". An agent
// that falls silent or closes before the end fails the exchange, and the part that had come is not
// handed out.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, WireTest,
    ::testing::Values(
        WireCase{"TenCharacterCommandOneDigitReply", "SharesInit", {{Step::Send, "7\r\r"}}, "7"},
        WireCase{"HundredCharacterCommandFillsTheBlockButItsLastByte", k100, {{Step::Send, "ok\r\r"}}, "ok"},
        WireCase{"FinalCrInTheNextRead", "ShareName0", {{Step::Send, "ab\r"}, {Step::Send, "\r"}}, "ab"},
        // Without its CR CR a reply is not taken as it stands: silence or a close fails it.
        WireCase{
            "CrCrInsideAReadDoesNotEndItSilenceFailsIt", "ShareName0", {{Step::Send, "a\r\rb"}}, "", true},
        WireCase{"CrCrInsideAReadThenTheAgentCloses",
                 "ShareName0",
                 {{Step::Send, "a\r\rb"}, {Step::Close, ""}},
                 "",
                 true},
        WireCase{"ZeroByteCutsThatReadsContribution",
                 "ShareName0",
                 {{Step::Send, std::string("12\0xy\r\r", 7)}, {Step::Send, "34\r\r"}},
                 "1234"},
        WireCase{"LongReplyArrivesInPiecesOfAHundred", "SharePath0", {{Step::Send, k250 + "\r\r"}}, k250},
        WireCase{"ReplyWithoutEndFailsWhenTheAgentCloses",
                 "ShareName0",
                 {{Step::Send, "abc"}, {Step::Close, ""}},
                 "",
                 true},
        WireCase{"SilenceFails", "SharesInit", {}, "", true},
        WireCase{"ClosedPeerFails", "SharesInit", {{Step::Close, ""}}, "", true},
        WireCase{"ReplyBeyondTheLimitFails",
                 "SharePath0",
                 {{Step::Send, std::string(kMaxAgentReply + 100, 'x') + "\r\r"}},
                 "",
                 true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AgentStreamTest, CommandThatDoesNotFitIsRefusedAndNothingIsSent) {
    Pair pair;
    TSocketAgentStream stream(pair.fd[0], kFast);
    // One character too many: with 101 there is no room for the zero byte that ends a command.
    const std::string tooLong(101, 'x');
    EXPECT_EQ(StreamRequest(&stream, tooLong), "");
    EXPECT_EQ(stream.Request(tooLong), "") << "the stream itself refuses it too";
    pollfd p{pair.fd[1], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "not a byte reached the agent";
    EXPECT_EQ(StreamRequest(nullptr, "SharesInit"), "") << "no stream: the empty reply at once";
    ::close(pair.fd[1]);
}

TEST(AgentStreamTest, FailedWriteOrNoSocketMarksOfflineOnceAfterTheLockIsReleased) {
    for (const bool haveSocket : {true, false}) {
        Pair pair;
        ::close(pair.fd[1]);  // the agent has gone
        if (!haveSocket)
            ::close(pair.fd[0]);
        TSocketAgentStream stream(haveSocket ? pair.fd[0] : -1, kFast);
        int offline = 0;
        stream.SetOfflineHandler([&] {
            ++offline;
            (void)stream.Connected();  // would never return if the exchange still held the lock
        });
        EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "");
        EXPECT_EQ(offline, 1) << (haveSocket ? "write to a closed peer" : "no socket at all");
    }
}

TEST(AgentStreamTest, ALateReplyIsNeverTakenForTheNextOne) {
    Pair pair;
    TSocketAgentStream stream(pair.fd[0], kFast);
    int offline = 0;
    stream.SetOfflineHandler([&] { ++offline; });
    std::thread agent([&] {
        // Answers its first request well after the client's wait, and the next one at once.
        ReadBytes(pair.fd[1], kAgentBlockSize);
        // The client's waits are 20 ms and 150 ms, so it has given up well before this reply is
        // sent.
        std::this_thread::sleep_for(400ms);
        ::send(pair.fd[1], "-2310\r\r", 7, MSG_NOSIGNAL);
        // This read is full only if the client uses the old connection for its second request. The
        // 500 ms limit lets the thread end when it does not.
        if (ReadBytes(pair.fd[1], kAgentBlockSize, 500ms).size() == kAgentBlockSize)
            ::send(pair.fd[1], "3\r\r", 3, MSG_NOSIGNAL);
    });
    EXPECT_EQ(StreamRequest(&stream, "ConnectionsInitdocs"), "");
    EXPECT_EQ(offline, 1);
    std::this_thread::sleep_for(500ms);  // the late reply has arrived by now
    // Had the connection stayed open, this request would read the waiting -2310 and take it for
    // the number of shares.
    EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "") << "not -2310: the connection is gone";
    EXPECT_FALSE(stream.Connected());
    agent.join();
    ::close(pair.fd[1]);
}

TEST(AgentStreamTest, AReplyDrippedOrPouredWithoutEndFailsWithinItsDeadline) {
    AgentTimeouts timeouts = kFast;
    // A byte every 50 ms comes within the 150 ms wait each time, so that wait alone would go on
    // without end; the 600 ms for the whole exchange stop it.
    timeouts.total = 600ms;
    for (const bool drip : {true, false}) {
        Pair pair;
        TSocketAgentStream stream(pair.fd[0], timeouts);
        std::atomic<bool> stop{false};
        std::thread agent([&] {
            ReadBytes(pair.fd[1], kAgentBlockSize);
            const std::string piece = drip ? std::string("1") : std::string(4096, '7');
            while (!stop) {
                // Without MSG_DONTWAIT a full socket could hold this thread after stop is set.
                // EAGAIN only means full; another error means that the client has closed.
                if (::send(pair.fd[1], piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN)
                    break;
                std::this_thread::sleep_for(drip ? 50ms : 1ms);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "");
        // A bound against hanging for good, far above the deadline itself.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << (drip ? "dripped" : "poured");
        EXPECT_FALSE(stream.Connected());
        // A dripped reply fails by its time, a poured one by its length, which passes the limit
        // before the time is up.
        EXPECT_NE(stream.LastFailure().find(drip ? "slower" : "longer"), std::string::npos)
            << stream.LastFailure();
        stop = true;
        agent.join();
        ::close(pair.fd[1]);
    }
}

TEST(AgentStreamTest, TheEndOfTheSessionCutsAnExchangeShort) {
    Pair pair;
    // The read end goes to the stream; a byte written to the other end makes it readable and cuts
    // the exchange short.
    int end[2];
    ASSERT_EQ(::pipe(end), 0);
    AgentTimeouts slow;  // the program's own waits: seconds
    TSocketAgentStream stream(pair.fd[0], slow);
    stream.SetEndFd(end[0]);
    std::thread signal([&] {
        std::this_thread::sleep_for(200ms);
        [[maybe_unused]] const ssize_t n = ::write(end[1], "x", 1);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "");  // the agent never answers
    // With these waits the exchange could last readyWait plus io, so ending earlier shows that the
    // pipe ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, slow.readyWait + slow.io) << "not its own time-out";
    EXPECT_NE(stream.LastFailure().find("the session is ending"), std::string::npos) << stream.LastFailure();
    signal.join();
    ::close(end[0]);
    ::close(end[1]);
    ::close(pair.fd[1]);
}

// A stream that can open its connection again: a fresh socketpair each time.
class ReopeningStream final : public TSocketAgentStream {
  public:
    // Starts without a socket; the first connection comes from Reopen, which gets it through
    // OpenSocket.
    explicit ReopeningStream(AgentTimeouts timeouts) : TSocketAgentStream(-1, timeouts) {}
    std::atomic<int> peer{-1};  // the agent's end of the newest connection
    std::atomic<int> opened{0};

  protected:
    int OpenSocket() override {
        int fd[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd) != 0)
            return -1;
        ++opened;
        peer = fd[1];
        return fd[0];
    }
};

TEST(AgentStreamTest, AConnectionTheAgentClosedWhileIdleIsOpenedAgainBeforeARequest) {
    AgentTimeouts timeouts = kFast;
    // Below the 300 ms that the test rests, so the connection counts as idle by the next request.
    timeouts.idleReopen = 200ms;
    ReopeningStream stream(timeouts);
    int offline = 0;
    stream.SetOfflineHandler([&] { ++offline; });
    ASSERT_TRUE(stream.Reopen());
    ::close(stream.peer);  // the agent drops the idle connection
    std::this_thread::sleep_for(300ms);
    const int before = stream.opened;
    // StreamRequest blocks until it is answered, so the agent's side of the new connection has to
    // run on a thread of its own.
    std::thread answer([&] {
        WaitUntil([&] { return stream.opened > before; });
        ScriptedPeer peer(stream.peer, {{Step::Send, "2\r\r"}});
        peer.Join();
    });
    EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "2");
    answer.join();
    EXPECT_EQ(offline, 0);

    // Closed just after an exchange: that is a broken connection, not an idle one.
    ::close(stream.peer);
    // This request follows the last exchange directly, well within the 200 ms, so the lost
    // connection is reported and not replaced.
    EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "");
    EXPECT_EQ(offline, 1);
    EXPECT_EQ(stream.opened, before + 1);
}

TEST(AgentStreamTest, ExchangesFromSeveralThreadsDoNotInterleave) {
    Pair pair;
    TSocketAgentStream stream(pair.fd[0], kFast);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        // Answers each block with its own command, in two pieces so that a second exchange
        // running at the same time would show up in the middle of the first.
        while (!stop) {
            // The 200 ms limit brings the loop back to look at stop when no request comes.
            const std::string block = ReadBytes(pair.fd[1], kAgentBlockSize, 200ms);
            if (block.size() != kAgentBlockSize)
                continue;
            const std::string command = block.substr(0, block.find('\0'));
            const std::string wire = command + "\r\r";
            ::send(pair.fd[1], wire.data(), wire.size() / 2, MSG_NOSIGNAL);
            std::this_thread::sleep_for(1ms);
            ::send(pair.fd[1], wire.data() + wire.size() / 2, wire.size() - wire.size() / 2, MSG_NOSIGNAL);
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Each thread has numbers of its own, 0 to 24, 100 to 124 and so on, so a reply
                // that went to the wrong thread cannot match.
                const std::string command = "ShareName" + std::to_string(t * 100 + i);
                if (StreamRequest(&stream, command) != command)
                    ++wrong;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    stop = true;
    echo.join();
    ::close(pair.fd[1]);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AgentStreamTest, PendingEventsRunOnceAfterARequestOnTheMainThreadOnly) {
    Pair pair;
    TSocketAgentStream stream(pair.fd[0], kFast);
    int runs = 0;
    stream.SetPendingEventsHook([&] {
        ++runs;
        (void)stream.Connected();  // the exchange is over: its lock is free
    });
    {
        ScriptedPeer peer(pair.fd[1], {{Step::Send, "1\r\r"}});
        EXPECT_EQ(StreamRequest(&stream, "SharesInit"), "1");
    }
    EXPECT_EQ(runs, 1);
    // The scripted peer has gone, so this request fails. Failure is not what keeps the hook quiet:
    // on the main thread a failed request still runs it, as the connection test further down
    // shows.
    std::thread other([&] { StreamRequest(&stream, "SharesInit"); });
    other.join();
    EXPECT_EQ(runs, 1) << "another thread never runs the user interface's events";
    EXPECT_EQ(StreamRequest(nullptr, "SharesInit"), "");
    EXPECT_EQ(runs, 1) << "no exchange without a stream";
}

TEST(AgentConnectionTest, HostIsTheNameWithoutBackslashesPortFromTheEnvironment) {
    EXPECT_EQ(AgentHost("\\\\SERVER1"), "SERVER1");
    EXPECT_EQ(AgentHost("10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(AgentHost("\\\\"), "");
    ::unsetenv("VANTRY_AGENT_PORT");
    // The variable is removed first, so a value set where the tests run cannot change the default.
    EXPECT_EQ(AgentPort(), 1234);
    for (const auto& [text, port] : std::vector<std::pair<const char*, int>>{
             {"4321", 4321}, {"0", 1234}, {"65536", 1234}, {"12ab", 1234}, {"", 1234}}) {
        ::setenv("VANTRY_AGENT_PORT", text, 1);
        // 0 and 65536 lie outside the usable port numbers, "12ab" is not a number to its end, and
        // the empty text is none at all: each falls back to 1234.
        EXPECT_EQ(AgentPort(), port) << text;
    }
    ::unsetenv("VANTRY_AGENT_PORT");
}

TEST(AgentConnectionTest, LocalComputerGetsNoConnectionUnlessTheProgramChoseTheLocalAgent) {
    FakeView view;
    ConnectionModel model(view);
    Dispatcher dispatch;
    ServerNodeT& local = model.AddComputer("", "", true);
    EnsureAgentConnection(local, dispatch);
    EXPECT_EQ(local.Server->AgentStream, nullptr);

    // A socket nobody listens on: the connection is kept, closed; its first request marks the
    // computer off line.
    const std::string path = "/tmp/vantry-agent-test-none-" + std::to_string(::getpid()) + ".sock";
    model.Context.LocalAgentSocket = path;
    EnsureAgentConnection(local, dispatch);
    ASSERT_NE(local.Server->AgentStream, nullptr);
    // Making the connection does not mark the computer, even with nobody listening, so it stays on
    // line until the first request fails.
    EXPECT_TRUE(local.Online);
    EXPECT_EQ(StreamRequest(local.Server->AgentStream.get(), "SharesInit"), "");
    EXPECT_FALSE(local.Online);
    EXPECT_EQ(local.CurrentNode->OverlayIndex, image::kOverlayOffline);
}

TEST(AgentConnectionTest, ItsRequestsLetTheModelsPendingEventsThroughOnTheMainThread) {
    FakeView view;
    ConnectionModel model(view);
    int runs = 0;
    Dispatcher dispatch;
    ServerNodeT& local = model.AddComputer("", "", true);
    // Nobody listens here either, so the request below fails; the pending events run once all the
    // same. The process id in the name keeps test runs apart.
    const std::string path = "/tmp/vantry-agent-test-hook-" + std::to_string(::getpid()) + ".sock";
    model.Context.LocalAgentSocket = path;
    EnsureAgentConnection(local, dispatch);
    ASSERT_NE(local.Server->AgentStream, nullptr);
    model.Context.PendingEvents = [&] { ++runs; };  // set later than the connection: still used
    StreamRequest(local.Server->AgentStream.get(), "SharesInit");
    EXPECT_EQ(runs, 1);
}

// ---- the agent's parser and dispatch ----------------------------------------------------------

TEST(AgentParseTest, CommandOfABlockEndsAtItsFirstZeroByte) {
    EXPECT_EQ(CommandOfBlock(Block("SharesInit")), "SharesInit");
    EXPECT_EQ(CommandOfBlock(Block("")), "");
    // Ten bytes and 91 zeros make a block of 101. What follows the first zero is ignored, so
    // "Init" does not become part of the command.
    EXPECT_EQ(CommandOfBlock(std::string("Files\0Init", 10) + std::string(91, '\0')), "Files");
    EXPECT_EQ(CommandOfBlock(std::string(101, 'x')), std::nullopt) << "no zero byte: not a request";
}

TEST(AgentParseTest, LongestWordWinsAndArgumentsMustFitTheWord) {
    // SessionUserName2 would also fit SessionUser with the argument Name2, so the longest word has
    // to win. An index must be a whole number up to the end of the text and fit 32 bits: -1
    // passes, while 1x, a leading blank and 99999999999 do not. SharesInit takes no argument, so
    // SharesInitX is unknown, but ConnectionsInit may stand with an empty one. Upper and lower
    // case count.
    const struct {
        const char* text;
        AgentCommand command;
        const char* argument;
        std::int32_t index;
    } cases[] = {
        {"SessionUserName2", AgentCommand::SessionUserName, "2", 2},
        {"SessionUser2", AgentCommand::SessionUser, "2", 2},
        {"ShareType-1", AgentCommand::ShareType, "-1", -1},
        {"ConnectionsInitdocs", AgentCommand::ConnectionsInit, "docs", 0},
        {"ConnectionsInit", AgentCommand::ConnectionsInit, "", 0},
        {"IPAddress10.0.0.2", AgentCommand::IPAddress, "10.0.0.2", 0},
        {"SharesInit", AgentCommand::SharesInit, "", 0},
        {"SharesInitX", AgentCommand::Unknown, "", 0},
        {"ShareName", AgentCommand::Unknown, "", 0},
        {"ShareName 1", AgentCommand::Unknown, "", 0},
        {"ShareName1x", AgentCommand::Unknown, "", 0},
        {"ShareName99999999999", AgentCommand::Unknown, "", 0},
        {"sharesinit", AgentCommand::Unknown, "", 0},
        {"", AgentCommand::Unknown, "", 0},
    };
    for (const auto& c : cases) {
        const AgentRequest r = ParseAgentRequest(c.text);
        EXPECT_EQ(r.command, c.command) << c.text;
        if (c.command == AgentCommand::Unknown)
            continue;
        EXPECT_EQ(r.argument, c.argument) << c.text;
        EXPECT_EQ(r.index, c.index) << c.text;
    }
}

TEST(AgentParseTest, ReplyIsFramedWithoutZeroBytes) {
    EXPECT_EQ(FrameAgentReply(""), "\r\r");
    // A zero byte would cut the reply at the client, so it is dropped. The CR of the text stays,
    // and CR CR follows it, which makes three.
    EXPECT_EQ(FrameAgentReply(std::string("a\0b\r", 4)), "ab\r\r\r");
}

class FakeAddresses final : public IClientAddressSource {
  public:
    std::map<std::string, std::string> byClient;
    std::string AddressOf(const std::string& client) override {
        const auto it = byClient.find(client);
        return it == byClient.end() ? std::string() : it->second;
    }
};

// Three connections but two sessions: bob uses two shares from one address. Two of the three files
// are alice's, so a filter by user shows in the count.
FakeNetSource SampleSource() {
    FakeNetSource s;
    s.AddShare("docs", "/srv/docs").remark = "Documents";
    s.AddShare("lp", "/var/spool/lp", 1);
    s.AddShare("IPC$", "", 3).remark = "IPC Service";
    s.Connect("docs", "10.0.0.2", "alice");
    s.Connect("docs", "10.0.0.3", "bob");
    s.Connect("lp", "10.0.0.3", "bob");
    s.OpenFile("/srv/docs/a.txt", "alice");
    s.OpenFile("/srv/docs/b.txt", "bob");
    s.OpenFile("/srv/docs/sub/c.txt", "alice");
    return s;
}

class AgentDispatch : public ::testing::Test {
  protected:
    // The session works on these very objects and not on copies, so tests may change the source
    // afterwards; session is declared last because it needs the others ready.
    AgentDispatch() : source(SampleSource()), session(source, &addresses, &names) {}
    FakeNetSource source;
    FakeAddresses addresses;
    FakeHostNameResolver names;
    AgentSession session;
};

TEST_F(AgentDispatch, GettersAndNumbersAnswerFromTheConnectionsOwnSets) {
    // The commands run from top to bottom on one session: getters need the Init above them, and
    // ShareName0 gives nothing once SharesExit has released the set. A remark that is there but
    // empty is answered as one CR, an index out of range with the empty reply, or with 65535 for a
    // type.
    const struct {
        const char* command;
        const char* reply;
    } cases[] = {
        {"SharesInit", "3"},
        {"ShareName0", "docs"},
        {"SharePath0", "/srv/docs"},
        {"ShareRemark0", "Documents"},
        {"ShareRemark1", "\r"},
        {"ShareType1", "1"},
        {"ShareType2", "3"},
        {"ShareName7", ""},
        {"ShareType7", "65535"},
        {"ConnectionsInitdocs", "2"},
        {"ConnectionName1", "10.0.0.3"},
        {"ConnectionUserName1", "bob"},
        {"FilesInitalice\r/srv/docs", "2"},
        {"FilePath1", "/srv/docs/sub/c.txt"},
        {"FileUser0", "alice"},
        {"FileShare0", ""},
        {"FilesExit", "0"},
        {"ConnectionsExit", "0"},
        {"SessionsInit", "2"},
        {"SessionUser0", "10.0.0.2"},
        {"SessionUserName1", "bob"},
        {"SessionId0", "0"},
        {"SessionsExit", "0"},
        {"SharesExit", "0"},
        {"ShareName0", ""},
        {"Nonsense", ""},
        {"ShareNamex", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session.Answer(c.command), c.reply) << c.command;
}

TEST_F(AgentDispatch, ErrorNumbersPassThrough) {
    source.Local().sharesInit = -5;
    source.Local().connectionsInit["docs"] = -2310;
    source.Local().filesExit = -1;
    EXPECT_EQ(session.Answer("SharesInit"), "-5");
    EXPECT_EQ(session.Answer("ConnectionsInitdocs"), "-2310");
    EXPECT_EQ(session.Answer("FilesExit"), "-1");
}

TEST_F(AgentDispatch, ArgumentTextsReachTheSourceAsNetStrings) {
    session.Answer("FilesInit\r");
    session.Answer("FilesInitalice\r");
    session.Answer("FilesInit\r/srv/docs");
    session.Answer("ConnectionsInit");
    const std::vector<std::string> expected = {"FilesInit |", "FilesInit alice|", "FilesInit |/srv/docs",
                                               "ConnectionsInit "};
    EXPECT_EQ(source.calls, expected);
    // Empty texts are null net strings: the scriptable source lists every file for those.
    EXPECT_EQ(session.Answer("FilesInit\r"), "3");
}

TEST_F(AgentDispatch, KickUserTextsAndMalformedOnesThatAreNotReadAsSuccess) {
    source.kickDisconnects = false;
    // The text is client, user and key with a CR between them. The user is empty here and reaches
    // the source as no user, not as an empty name.
    EXPECT_EQ(session.Answer("KickUser\\\\10.0.0.2\r\r-1"), "0");
    EXPECT_EQ(session.Answer("KickUser10.0.0.3\rbob\r300"), "0");
    ASSERT_EQ(source.kicks.size(), 2u);
    EXPECT_EQ(source.kicks[0].client, "\\\\10.0.0.2");
    EXPECT_EQ(source.kicks[0].user, std::nullopt);
    EXPECT_EQ(source.kicks[0].key, -1);
    EXPECT_EQ(source.kicks[0].computer, "") << "the agent's own computer";
    EXPECT_EQ(source.kicks[1].user, "bob");
    EXPECT_EQ(source.kicks[1].key, 300);
    // A missing key, an empty one, one that is no number, one that is too large, and a fourth
    // part. 40000 is refused where 300 and -1 pass.
    for (const char* bad : {"KickUser10.0.0.2", "KickUser10.0.0.2\r\r", "KickUser10.0.0.2\r\rx",
                            "KickUser10.0.0.2\r\r40000", "KickUser10.0.0.2\r\r1\r2"}) {
        // Zero would read as a kick that worked, so a malformed request gets a number other than
        // zero.
        EXPECT_EQ(session.Answer(bad), "87") << PrintableForLog(bad);
    }
    EXPECT_EQ(source.kicks.size(), 2u) << "nothing malformed reaches the source";
    source.kickResult = 2312;
    EXPECT_EQ(session.Answer("KickUserPC9\r\r0"), "2312");
}

TEST_F(AgentDispatch, AddressRepliesCarryAddressCrHostName) {
    addresses.byClient = {{"10.0.0.2", "10.0.0.2"}, {"10.0.0.3", "10.0.0.3"}};
    names.byIp = {{"10.0.0.2", "pc2.test"}};
    EXPECT_EQ(session.Answer("IPAddress10.0.0.2"), "10.0.0.2\rpc2.test");
    EXPECT_EQ(session.Answer("IPAddress10.0.0.3"), "10.0.0.3\rNot known");
    EXPECT_EQ(session.Answer("IPAddress10.0.0.9"), "Not known\rNot known");
    EXPECT_EQ(SplitAddressReply(session.Answer("IPAddress10.0.0.2")).hostName, "pc2.test");
}

// ---- the listener, on a Unix socket ----------------------------------------------------------

class AgentServerTest : public ::testing::Test {
  protected:
    AgentServerTest() {
        char dir[] = "/tmp/vantry-agent-test-XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        config.listenAddress.clear();
        config.socketPath = dir_ + "/agent.sock";
        config.ioTimeout = 200ms;
        config.idleTimeout = 5s;
        config.history = false;
    }
    ~AgentServerTest() override {
        if (server_) {
            // Run works on the server from thread_, so it has to be stopped and joined before the
            // server goes.
            server_->Stop();
            thread_.join();
            server_.reset();
        }
        std::filesystem::remove_all(dir_);
    }

    void Start() {
        AgentServices services;
        // Each source is a copy of the sample, with result sets and a list of calls of its own. A
        // change to sample does not reach the copies already made.
        services.NewSource = [this] { return std::make_unique<FakeNetSource>(sample); };
        server_ = std::make_unique<AgentServer>(config, services, log);
        std::string why;
        ASSERT_TRUE(server_->Open(&why)) << why;
        thread_ = std::thread([this] { server_->Run(); });
    }
    int Client() { return ConnectUnix(config.socketPath, 2s); }
    // One request on a raw socket: the reply bytes as they came.
    std::string Exchange(int fd, const std::string& command) {
        const std::string b = Block(command);
        ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
        std::string got;
        WaitUntil(
            [&] {
                // Byte by byte, so the reading stops exactly at CR CR. That fits replies whose
                // text does not end in a CR itself: there the pair would be found one byte too
                // early.
                got += ReadBytes(fd, 1, 20ms);
                return got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\r") == 0;
            },
            5s);
        return got;
    }

    FakeNetSource sample = SampleSource();
    AgentConfig config;
    FakeLog log;
    std::string dir_;
    std::unique_ptr<AgentServer> server_;
    std::thread thread_;
};

// Lists what is below the node but not its own text, so two computers with different names compare
// by their contents. Each level is set in by two blanks, which makes a node at the wrong depth
// show as a difference.
std::string Dump(const TreeNode& node, int depth = 0) {
    std::ostringstream out;
    for (const auto& child : node.Children()) {
        out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << child->Text() << '\n'
            << Dump(*child, depth + 1);
    }
    return out.str();
}

TEST_F(AgentServerTest, TreeBuiltThroughTheAgentEqualsTheTreeBuiltDirectly) {
    Start();
    std::string direct;
    {
        FakeNetSource source = sample;
        TickHarness h(source);
        ServerNodeT& local = h.AddComputer();
        h.Tick();
        direct = Dump(*local.FormerNode);
    }
    // Stands in for the direct source; a single call on it would mean that the tree was not built
    // through the agent alone.
    FakeNetSource unused;
    TickHarness h(unused);
    ServerNodeT& remote = h.AddComputer("\\\\AGENT", true);
    auto connection = std::make_unique<UnixAgentConnection>(config.socketPath);
    ASSERT_TRUE(connection->Reopen());
    remote.Server->AgentStream = std::move(connection);
    h.Tick();
    EXPECT_TRUE(remote.Online);
    EXPECT_TRUE(unused.calls.empty()) << "nothing went to the direct source";
    // Two empty trees would be equal as well, so the direct one must hold something.
    EXPECT_NE(direct, "");
    EXPECT_EQ(Dump(*remote.FormerNode), direct);
    EXPECT_EQ(FindUserNode(remote.Users, "10.0.0.3")->User->UserName, "bob");
    EXPECT_EQ(h.cycle.OpenFileCount, 3);
}

TEST_F(AgentServerTest, UnixSocketIsOpenToItsGroupOnlyOrToRootAlone) {
    for (const char* group : {"", "root", "no-such-group-here"}) {
        // Of the three names "root" is the one that gives the group access. An unknown group
        // leaves the socket at 0600 and does not keep the agent from opening it.
        config.socketGroup = group;
        Start();
        struct stat st {};
        ASSERT_EQ(::stat(config.socketPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, std::string(group) == "root" ? 0660u : 0600u) << group;
        server_->Stop();
        thread_.join();
        // An empty server_ lets the destructor skip its own stop, and the next round starts a new
        // agent on the same path.
        server_.reset();
        EXPECT_NE(::stat(config.socketPath.c_str(), &st), 0) << "the socket goes with the agent";
    }
}

TEST_F(AgentServerTest, EachConnectionHasResultSetsOfItsOwn) {
    Start();
    const int a = Client(), b = Client();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(Exchange(a, "SharesInit"), "3\r\r");
    EXPECT_EQ(Exchange(b, "SharesInit"), "3\r\r");
    EXPECT_EQ(Exchange(b, "SharesExit"), "0\r\r");
    EXPECT_EQ(Exchange(a, "ShareName1"), "lp\r\r") << "the other connection's release left this set alone";
    EXPECT_EQ(Exchange(b, "ShareName1"), "\r\r");
    ::close(a);
    ::close(b);
}

TEST_F(AgentServerTest, MalformedInputCostsOnlyItsConnection) {
    // Both are short because the case that sends nothing would otherwise hold up the test; the
    // block that stops half-way ends by ioTimeout, 200 ms.
    config.idleTimeout = 300ms;
    config.firstRequestTimeout = 300ms;
    Start();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"block without a zero byte", std::string(kAgentBlockSize, 'x')},
        {"block that stops half-way", "SharesIn"},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        const int fd = Client();
        ASSERT_GE(fd, 0);
        ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        std::string got;
        EXPECT_TRUE(ReadToEnd(fd, got)) << c.name << ": the agent ends the connection";
        EXPECT_EQ(got, "") << c.name << ": and answers nothing";
        ::close(fd);
    }
    const int fd = Client();
    EXPECT_EQ(Exchange(fd, "NoSuchCommand"), "\r\r") << "an unknown command gets the empty reply";
    EXPECT_EQ(Exchange(fd, "SharesInit"), "3\r\r") << "and the connection goes on";
    ::close(fd);
}

TEST_F(AgentServerTest, ConnectionsBeyondTheCapAreClosedAsTheyArrive) {
    config.maxConnections = 2;
    Start();
    const int a = Client(), b = Client();
    // A finished exchange proves that the agent has taken the connection in, so both places are
    // filled before the third client comes.
    EXPECT_EQ(Exchange(a, "SharesInit"), "3\r\r");
    EXPECT_EQ(Exchange(b, "SharesInit"), "3\r\r");
    const int c = Client();
    std::string got;
    // The system may complete the connection before the agent looks at it, so a descriptor here
    // does not mean that it was let in; the close without an answer shows that it was not.
    if (c >= 0) {
        const std::string block = Block("SharesInit");
        ::send(c, block.data(), block.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(ReadToEnd(c, got));
        EXPECT_EQ(got, "");
        ::close(c);
    }
    ::close(a);
    // The agent notices the close in its own time, so the next client waits until the place is
    // free.
    ASSERT_TRUE(WaitUntil([&] { return server_->ActiveConnections() == 1; }));
    const int d = Client();
    EXPECT_EQ(Exchange(d, "SharesInit"), "3\r\r") << "a freed place is taken again";
    ::close(b);
    ::close(d);
}

TEST_F(AgentServerTest, PeerThatNeverReadsIsDroppedWhenItsRepliesBackUp) {
    Start();
    const int fd = Client();
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string block = Block("SharePath0");
    bool dropped = false;
    // Bounded: the agent's replies fill both buffers long before this many blocks.
    for (int i = 0; i < 200000 && !dropped; ++i) {
        // Waits until there is room to send. No room for 20 ms means that the agent is not taking
        // more in, and then the test looks whether it has dropped the connection.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) {
            dropped = server_->ActiveConnections() == 0;
            continue;
        }
        if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EPIPE)
            dropped = true;
    }
    EXPECT_TRUE(dropped || WaitUntil([&] { return server_->ActiveConnections() == 0; }));
    ::close(fd);
    const int fresh = Client();
    EXPECT_EQ(Exchange(fresh, "SharesInit"), "3\r\r");
    ::close(fresh);
}

// ---- settings ---------------------------------------------------------------------------------

TEST(AgentConfigTest, AllowListMatchesByPrefixAndMapsIpv4InIpv6) {
    std::vector<AllowRule> rules;
    for (const char* text : {"127.0.0.0/8", "::1", "10.2.0.0/15", "192.168.7.9"}) {
        AllowRule r;
        ASSERT_TRUE(ParseAllowRule(text, r)) << text;
        rules.push_back(r);
    }
    const auto v4 = [](const char* ip) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    };
    const auto v6 = [](const char* ip) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, ip, &a.sin6_addr);
        return a;
    };
    const struct {
        const char* ip;
        bool allowed;
    } cases[] = {{"127.0.0.5", true},    {"10.1.255.255", false},    {"10.2.0.1", true},
                 {"10.3.255.255", true}, {"10.4.0.1", false},        {"10.0.0.1", false},
                 {"192.168.7.9", true},  {"192.168.7.10", false},    {"::1", true},
                 {"::2", false},         {"::ffff:127.0.0.9", true}, {"::ffff:10.9.0.1", false}};
    for (const auto& c : cases) {
        if (std::string(c.ip).find(':') == std::string::npos) {
            const sockaddr_in a = v4(c.ip);
            EXPECT_EQ(Allowed(rules, reinterpret_cast<const sockaddr*>(&a)), c.allowed) << c.ip;
        } else {
            const sockaddr_in6 a = v6(c.ip);
            EXPECT_EQ(Allowed(rules, reinterpret_cast<const sockaddr*>(&a)), c.allowed) << c.ip;
        }
    }
    AllowRule r;
    // A host name, prefixes beyond the 32 and 128 bits of an address, and a slash without a number
    // behind it.
    for (const char* bad : {"host.example", "10.0.0.0/33", "::1/129", "10.0.0.0/", "1.2.3.4/x"}) {
        EXPECT_FALSE(ParseAllowRule(bad, r)) << bad;
    }
}

TEST(AgentConfigTest, FileThenFlagsAndTheDefaults) {
    char path[] = "/tmp/vantry-agent-conf-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text =
        "# the agent\nlisten = 0.0.0.0\nport = 4321\nallow = 10.0.0.0/8, 192.168.1.1\n"
        "max_connections = 8 # few\nidle_timeout = 60\nhistory = no\nverbose = yes\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);

    AgentConfig c;
    std::string why;
    bool help = false;
    // The port flag stands before the file, so a parser that applied each argument in turn would
    // end with the file's 4321.
    const char* argv[] = {"vantry-agent", "--port", "5555", "--config", path};
    ASSERT_TRUE(ParseAgentArguments(5, argv, c, &why, &help)) << why;
    EXPECT_EQ(c.listenAddress, "0.0.0.0");
    EXPECT_EQ(c.port, 5555) << "a flag wins over the file wherever it stands";
    EXPECT_EQ(c.allow.size(), 2u);
    // The file has a remark behind the 8, which must not become part of the value.
    EXPECT_EQ(c.maxConnections, 8);
    EXPECT_EQ(c.idleTimeout, 60s);
    EXPECT_FALSE(c.history);
    EXPECT_TRUE(c.verbose);

    const char* replace[] = {"vantry-agent", "--config", path, "--allow", "127.0.0.1"};
    AgentConfig d;
    ASSERT_TRUE(ParseAgentArguments(5, replace, d, &why, &help)) << why;
    EXPECT_EQ(d.allow.size(), 1u) << "--allow replaces the file's list";

    AgentConfig defaults;
    EXPECT_EQ(defaults.listenAddress, "") << "no TCP unless asked for";
    EXPECT_EQ(defaults.socketPath, "/run/vantry-agent/agent.sock");
    EXPECT_EQ(defaults.socketGroup, "") << "root alone unless a group is named";
    EXPECT_TRUE(defaults.allow.empty());
    EXPECT_TRUE(defaults.history && !defaults.verbose) << "connections and kicks, not every request";
    EXPECT_TRUE(CheckAgentConfig(defaults, &why)) << why;
    defaults.listenAddress = "0.0.0.0";
    EXPECT_FALSE(CheckAgentConfig(defaults, &why)) << "TCP needs its allow-list";
    EXPECT_NE(why.find("allow"), std::string::npos) << why;
    defaults.listenAddress.clear();
    defaults.socketPath.clear();
    EXPECT_FALSE(CheckAgentConfig(defaults, &why)) << "nothing to listen on";

    for (const char* bad :
         {"port = 0\n", "verbose = loud\n", "colour = blue\n", "allow = example.org\n", "listen\n"}) {
        // Opening with "w" empties the file, so each bad text is its first line and the error must
        // point to :1:.
        std::FILE* f = std::fopen(path, "w");
        std::fputs(bad, f);
        std::fclose(f);
        AgentConfig e;
        EXPECT_FALSE(LoadAgentConfigFile(path, e, &why)) << bad;
        EXPECT_NE(why.find(":1:"), std::string::npos) << why;
    }
    const char* unknown[] = {"vantry-agent", "--bogus"};
    EXPECT_FALSE(ParseAgentArguments(2, unknown, c, &why, &help));
    ::unlink(path);
}

}  // namespace
}  // namespace vantry::test
