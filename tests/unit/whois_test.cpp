// The whois client: the query line, the reply's lines, the automatic exchange and worker, and the
// manual look-up's lines, over socket pairs whose far end the test plays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "core/Server.h"
#include "guard/NetLogs.h"
#include "guard/Whois.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetTools.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

using namespace vantry;
using namespace vantry::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using namespace std::chrono_literals;

// ASSERT_EQ only leaves this helper, so a failed send marks the test as failed but the caller
// carries on. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
// would end the whole test program.
void Send(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the client sent up to its first LF (or all of it when it closed before one).
std::string ReadQuery(int fd) {
    std::string got;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // One byte per recv, so nothing past the LF is consumed and ReadRest can still see it. The
        // five seconds are allowed for each byte, not for the whole line.
        if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return got;
        got.push_back(c);
        if (c == '\n')
            return got;
    }
}

// Whatever else comes within a short while.
std::string ReadRest(int fd) {
    std::string got;
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A closed peer keeps poll reporting readable while recv gives 0, so without this exit the
        // loop would never end.
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(WhoisTextTest, QueryIsOneLine) {
    EXPECT_EQ(WhoisQueryLine("10.0.0.1"), "10.0.0.1\r\n");
    // The CR LF pair inside the query becomes one space, not two, so the text cannot turn into a
    // second query line.
    EXPECT_EQ(WhoisQueryLine("a\r\nb"), "a b\r\n");
    // The explicit length 4 keeps the zero byte in the input: a, NUL, b, LF. The NUL vanishes and
    // the LF becomes a space, giving "ab " before the line end.
    EXPECT_EQ(WhoisQueryLine(std::string_view("a\0b\n", 4)), "ab \r\n");
    EXPECT_EQ(WhoisQueryLine(""), "\r\n");
}

TEST(WhoisTextTest, ReplySplitsAtCrLfAndCrLf) {
    EXPECT_THAT(SplitWhoisReply("a\r\nb\rc\nd"), ElementsAre("a", "b", "c", "d"));
    EXPECT_THAT(SplitWhoisReply("a\r\n"), ElementsAre("a"));
    // A line end closes a line rather than separating two, so the final "\n\n" yields one empty
    // line after "b" and not two.
    EXPECT_THAT(SplitWhoisReply("a\r\n\r\nb\n\n"), ElementsAre("a", "", "b", ""));
    // LF CR is not a pair: each ends a line of its own, which leaves an empty line between "a" and
    // "b".
    EXPECT_THAT(SplitWhoisReply("a\n\rb"), ElementsAre("a", "", "b"));
    EXPECT_THAT(SplitWhoisReply(""), IsEmpty());
}

TEST(WhoisTextTest, ServerListHoldsTheDefaultFirstAndNoDuplicates) {
    const std::vector<std::string>& list = WhoisServerList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "whois.iana.org");
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Joins two stream sockets: the exchange runs on fds[0] in the test's thread while a second thread
// plays the server on fds[1].
class ExchangeTest : public ::testing::Test {
  protected:
    ExchangeTest() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~ExchangeTest() override {
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    void CloseServer() {
        ::close(fds[1]);
        // Marks the end as closed so that the destructor does not close the same number again,
        // which might by then belong to another descriptor.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
    WhoisExchangeTimes quick{50ms, 300ms, 5000ms};
};

TEST_F(ExchangeTest, QueryLineAloneThenTheAnswerUntilTheServerCloses) {
    std::string query, rest;
    std::thread server([&] {
        query = ReadQuery(fds[1]);
        // Runs before any answer is sent: 50 ms of silence here shows that the client sends
        // nothing more, and this stays well inside the 300 ms of silence it tolerates.
        rest = ReadRest(fds[1]);
        Send(fds[1], "line one\r\nline two\r\n");
        Send(fds[1], std::string(250, 'x') + "\r\nlast");
        CloseServer();
    });
    const std::string reply = WhoisExchange(fds[0], "10.0.0.1", quick);
    // The join must come before query and rest are read, because the server thread writes them
    // without a lock.
    server.join();
    EXPECT_EQ(query, "10.0.0.1\r\n");
    EXPECT_EQ(rest, "");  // nothing after the line: no padding
    EXPECT_EQ(reply, "line one\r\nline two\r\n" + std::string(250, 'x') + "\r\nlast");
}

TEST_F(ExchangeTest, CrCrAtTheEndOfAReadEndsItWithoutWaiting) {
    std::thread server([&] {
        ReadQuery(fds[1]);
        Send(fds[1], "answer\r\r");
    });
    const auto start = std::chrono::steady_clock::now();
    // The server end stays open and the silence limit is raised to 3000 ms, so finishing in under
    // 2000 ms can only come from the two CRs. They are not part of the reply.
    const std::string reply = WhoisExchange(fds[0], "q", WhoisExchangeTimes{50ms, 3000ms, 10000ms});
    server.join();
    EXPECT_EQ(reply, "answer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST_F(ExchangeTest, AZeroByteEndsItsPieceAndASilentServerEndsTheExchange) {
    std::thread server([&] {
        ReadQuery(fds[1]);
        // The length 7 is needed: built from the literal alone, the string would stop at the zero
        // byte and "def" would never be sent.
        Send(fds[1], std::string("abc\0def", 7));
    });
    const std::string reply = WhoisExchange(fds[0], "q", quick);
    server.join();
    EXPECT_EQ(reply, "abc");  // the rest of that piece is dropped; then nothing for 300 ms
}

TEST_F(ExchangeTest, AnswerIsCutAtItsLimit) {
    std::atomic<bool> done{false};
    std::thread server([&] {
        ReadQuery(fds[1]);
        const std::string block(64 * 1024, 'y');
        // Offers up to 40 blocks of 64 KiB, 2.5 MiB in all, which has to stay above kMaxWhoisReply
        // for the cut to be reached.
        for (int i = 0; i < 40 && !done; ++i) {
            pollfd p{fds[1], POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0 || ::send(fds[1], block.data(), block.size(), MSG_NOSIGNAL) < 0)
                break;
        }
    });
    const std::string reply = WhoisExchange(fds[0], "q", quick);
    // The flag stops the next block, and the shutdown below wakes a send still blocked on a full
    // socket. Without both before the join, the server thread could hang once nobody reads.
    done = true;
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    EXPECT_EQ(reply.size(), kMaxWhoisReply);
}

class WhoisWorkerTest : public ::testing::Test {
  protected:
    WhoisWorkerTest() : user("", "PC1", "u", false, 1, nullptr) {}
    // The worker reads the server setting on the main thread first.
    int Connected() {
        int far = -1;
        // Keeps running the dispatcher while polling for the far end with no wait of its own;
        // simply blocking here would leave the worker's request for the setting unanswered. Gives
        // -1 if no connection appears.
        EXPECT_TRUE(DrainUntil(dispatch, [&] { return (far = connector.FarEnd(0, 0ms)) >= 0; }));
        return far;
    }
    std::unique_ptr<TWhoisThread> Make(TUser& u, const std::string& ip) {
        return std::make_unique<TWhoisThread>(u, ip,
                                              WhoisWorkerEnv{dispatch, connector, settings, box, 43, 1000ms,
                                                             WhoisExchangeTimes{20ms, 300ms, 5000ms}});
    }
    Dispatcher dispatch;
    PairConnector connector;
    FakeNetToolSettings settings;
    FakeMessageBox box;
    TUser user;
};

TEST_F(WhoisWorkerTest, LinesAreStoredThenTheFlagOnTheMainThread) {
    // The trailing space must reach the connector unchanged, unlike the manual look-up, which
    // trims the server name.
    settings.server = "whois.example.test ";  // taken exactly as it stands
    auto worker = Make(user, "10.0.0.1");
    worker->Start();
    const int far = Connected();
    ASSERT_GE(far, 0);
    EXPECT_EQ(ReadQuery(far), "10.0.0.1\r\n");
    Send(far, "inetnum: 10.0.0.0\r\nnetname: TEST\r\n");
    ::shutdown(far, SHUT_WR);
    worker->WaitFor(dispatch);
    EXPECT_THAT(connector.Hosts(), ElementsAre("whois.example.test "));
    EXPECT_THAT(connector.Ports(), ElementsAre(43));
    EXPECT_TRUE(user.HasWhois.load());
    EXPECT_THAT(*user.WhoisText, ElementsAre("inetnum: 10.0.0.0", "netname: TEST"));
}

TEST_F(WhoisWorkerTest, ServerClosingAtOnceGivesAnEmptyTextWithTheFlag) {
    auto worker = Make(user, "10.0.0.1");
    worker->Start();
    const int far = Connected();
    ::shutdown(far, SHUT_RDWR);
    worker->WaitFor(dispatch);
    // The flag records that the exchange took place, not that it brought text; after a failed
    // connection it stays false.
    EXPECT_TRUE(user.HasWhois.load());
    EXPECT_THAT(*user.WhoisText, IsEmpty());
}

TEST_F(WhoisWorkerTest, UnavailableServerTurnsTheOptionOffAndSaysSoOnce) {
    settings.server = "whois.nowhere.test";
    // One failure for each worker's attempt. Which worker meets which error is not fixed, so the
    // checks below are the same for both users.
    connector.plans = {{ECONNREFUSED}, {EHOSTUNREACH}};
    TUser second("", "PC2", "u", false, 1, nullptr);
    auto a = Make(user, "10.0.0.1");
    auto b = Make(second, "10.0.0.2");
    a->Start();
    b->Start();
    a->WaitFor(dispatch);
    b->WaitFor(dispatch);
    EXPECT_FALSE(settings.whois);
    // Two failed workers, but exactly one message.
    EXPECT_THAT(box.Texts(), ElementsAre("Whois server whois.nowhere.test is not available, check address"));
    EXPECT_EQ(box.shown[0].first, BoxKind::Information);
    for (TUser* u : {&user, &second}) {
        EXPECT_FALSE(u->HasWhois.load());
        EXPECT_THAT(*u->WhoisText, IsEmpty());
    }
}

class ManualWhoisTest : public ::testing::Test {
  protected:
    ManualWhoisTest() {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vantry-whois-XXXXXX";
        folder = ::mkdtemp(pattern);
        logs = std::make_unique<NetLogs>(folder);
        lookup = std::make_unique<TWhoisLookup>(WhoisLookupEnv{dispatch, connector, *logs,
                                                               [this] { ++queryCleared; }, 43,
                                                               WhoisLookupTimes{1000ms, 400ms, 5000ms}});
    }
    ~ManualWhoisTest() override {
        // The look-up goes first, while the logs it refers to still exist and before their folder
        // is removed.
        lookup.reset();
        std::filesystem::remove_all(folder);
    }
    bool Settle() {
        return DrainUntil(dispatch, [this] { return !lookup->Connected(); });
    }
    std::string folder;
    Dispatcher dispatch;
    PairConnector connector;
    std::unique_ptr<NetLogs> logs;
    std::unique_ptr<TWhoisLookup> lookup;
    int queryCleared = 0;
};

TEST_F(ManualWhoisTest, LinesWithTheirCrAndTheEndFramesAndTheFile) {
    // An empty query is refused with false and leaves no header behind.
    EXPECT_FALSE(lookup->ExecuteClick("", "whois.iana.org"));
    EXPECT_TRUE(logs->WhoisDisplay.Empty());

    EXPECT_TRUE(lookup->ExecuteClick("10.0.0.1", "  whois.iana.org "));
    const int far = connector.FarEnd(0);
    ASSERT_GE(far, 0);
    EXPECT_EQ(ReadQuery(far), "10.0.0.1\r\n");
    // "second" is split over two sends to show that an unfinished line is kept until its LF
    // arrives. Only LF ends a line here, so "first" keeps its CR.
    Send(far, "first\r\nsec");
    Send(far, "ond\nno line feed");
    ::shutdown(far, SHUT_WR);
    ASSERT_TRUE(Settle());
    EXPECT_THAT(connector.Hosts(), ElementsAre("whois.iana.org"));
    EXPECT_THAT(connector.Ports(), ElementsAre(43));
    // The header shows the server as typed, spaces included, although the connection uses the
    // trimmed name.
    const std::string header = "==[Looking up 10.0.0.1 on   whois.iana.org ]==";
    EXPECT_THAT(logs->WhoisDisplay.Lines(),
                ElementsAre(header, " - first\r", " - second", "==[End of Lookup]=="));
    // The log's end frame has a single "=" on each side, while the display and the file have two.
    EXPECT_THAT(logs->WhoisLog.Lines(), ElementsAre(header, " - first\r", " - second", "=[End of Lookup]="));
    EXPECT_EQ(queryCleared, 1);
    // "no line feed" never got its LF, so it is discarded at the close and appears in none of the
    // outputs.
    EXPECT_EQ(lookup->LineBuffer(), "");
    // Each line is written with CR LF after it, so "first", which still carries its own CR, ends
    // in CR CR LF.
    EXPECT_EQ(ReadFile(folder + "/Whois.Dat"),
              header + "\r\n - first\r\r\n - second\r\n==[End of Lookup]==\r\n");
}

TEST_F(ManualWhoisTest, ServerThatNeverClosesWritesNoEndUntilItsIdleTimeEndsIt) {
    EXPECT_TRUE(lookup->ExecuteClick("q", "s"));
    const int far = connector.FarEnd(0);
    ReadQuery(far);
    Send(far, "partial answer\n");
    // Waits for the header and the first answer line, so the clicks below surely meet a running
    // look-up.
    ASSERT_TRUE(DrainUntil(dispatch, [this] { return logs->WhoisDisplay.Lines().size() == 2; }));
    EXPECT_TRUE(lookup->Connected());
    // A second "Execute" meanwhile starts nothing; with another server it says it cannot.
    EXPECT_TRUE(lookup->ExecuteClick("q", "s"));
    // Still true: the result does not tell whether a connection was started.
    EXPECT_TRUE(lookup->ExecuteClick("q", "other"));
    ASSERT_TRUE(Settle());
    // Every click writes its header, even when nothing starts. The idle end is reported as code
    // 110, ETIMEDOUT on Linux, in place of the end frame.
    EXPECT_THAT(logs->WhoisDisplay.Lines(),
                ElementsAre("==[Looking up q on s]==", " - partial answer", "==[Looking up q on s]==",
                            "==[Looking up q on other]==", "Error: Unable to connect with whois server.",
                            "Could not connect to whois server. Code: 110"));
    // Neither the file nor the clearing of the query happens on an idle end; both came with the
    // server's close in the test above.
    EXPECT_FALSE(std::filesystem::exists(folder + "/Whois.Dat"));
    EXPECT_EQ(queryCleared, 0);
    EXPECT_THAT(connector.Hosts(), ElementsAre("s"));
}

TEST_F(ManualWhoisTest, RefusedAndEmptyServerAreReportedAndTheNextLookUpStartsAfresh) {
    // The single plan covers only the first attempt, so the last look-up connects. Code 111 below
    // is ECONNREFUSED on Linux.
    connector.plans = {{ECONNREFUSED}};
    EXPECT_TRUE(lookup->ExecuteClick("q", "s"));
    ASSERT_TRUE(Settle());
    // Three spaces trim to an empty name. The error is checked without running the dispatcher
    // again, so it has to be written during the click itself.
    EXPECT_TRUE(lookup->ExecuteClick("q", "   "));
    EXPECT_THAT(logs->WhoisDisplay.Lines(),
                ElementsAre("==[Looking up q on s]==", "Could not connect to whois server. Code: 111",
                            "==[Looking up q on    ]==", "Error: Unable to connect with whois server."));
    EXPECT_TRUE(lookup->ExecuteClick("q", "s"));
    const int far = connector.FarEnd(0);  // the refused one made no connection
    ASSERT_GE(far, 0);
    ::shutdown(far, SHUT_RDWR);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(logs->WhoisDisplay.Lines().back(), "==[End of Lookup]==");
}

}  // namespace
