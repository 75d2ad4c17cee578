// The whois client against a small whois server of the test's own on 127.0.0.1:43 inside the
// test's namespace: answers with CR LF lines, a last line without LF, a server that never closes,
// one that closes at once, one that refuses, and a line reader that resets the connection when
// anything follows the query line. Root; runs inside a namespace of its own (scripts/netns-run).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/Server.h"
#include "guard/NetLogs.h"
#include "guard/Whois.h"
#include "platform/Dispatcher.h"
#include "platform/HostAddress.h"
#include "platform/TcpConnect.h"
#include "support/FakeNetTools.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

using namespace vantry;
using namespace vantry::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Each value picks what Answer sends and how the connection ends. ClosesAtOnce is dealt with
// before the query is read, so its case in the later switch is never reached.
enum class Mode { Lines, NoLastLf, NeverCloses, ClosesAtOnce, LineReader };

// Serves one connection at a time until it goes; notes what each connection sent.
class WhoisServer {
  public:
    // At 54 bytes a line plus the digits of its number, 4000 lines come to about 230 KB, enough
    // for a reset in the middle to cost lines.
    static constexpr std::size_t kBigAnswerLines = 4000;

    // Binding and listening happen here on the caller's thread, so once Ok() is true a client can
    // connect at once: the kernel queues it until Serve accepts. Port 43 is below 1024, which is
    // why the tests need root.
    explicit WhoisServer(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The server side closes first in most modes, which leaves old connections in TIME_WAIT.
        // Without SO_REUSEADDR the next server on port 43 could fail to bind.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(43);
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 && ::listen(fd_, 8) == 0;
        // Without a listening socket no thread is started; the destructor therefore asks
        // joinable() first.
        if (ok_)
            thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: stop_ ends the loops, the shutdown wakes a waiting poll, and the join
    // comes before the close so that the thread never works on a descriptor number that is already
    // free. It also keeps the mutex and the list alive for as long as the thread uses them.
    ~WhoisServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    bool Ok() const { return ok_; }
    // Gives a copy made under the lock, because the serving thread may still be adding entries.
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit bounds how long a set stop_ can go unnoticed while no client comes.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Answer returns from several places and never closes the connection itself; the close
            // after this call covers them all.
            Answer(c);
            ::close(c);
        }
    }
    void Answer(int c) {
        if (mode_ == Mode::ClosesAtOnce) {
            // Its end goes out at once; what comes after is read and dropped, so the close that
            // follows is a plain one, not a reset.
            ::shutdown(c, SHUT_WR);
            char drop[256];
            pollfd p{c, POLLIN, 0};
            // Ends when the client closes, when reading fails, or after 200 ms without data.
            while (::poll(&p, 1, 200) > 0 && ::recv(c, drop, sizeof drop, 0) > 0) {
            }
            Note("");
            return;
        }
        // A line reader: byte by byte up to LF, the rest is never read.
        std::string query;
        char ch = 0;
        pollfd p{c, POLLIN, 0};
        while (query.size() < 200 && ::poll(&p, 1, 2000) > 0 && ::recv(c, &ch, 1, 0) == 1) {
            query.push_back(ch);
            if (ch == '\n')
                break;
        }
        // Noted before anything is sent, so a client that has seen the end of the answer can count
        // on the query being in the list.
        Note(query);
        std::string answer;
        switch (mode_) {
            case Mode::Lines:
                answer = "% test registry\r\ninetnum:  10.0.0.0 - 10.255.255.255\r\nnetname:  TEST-NET\r\n";
                break;
            case Mode::NoLastLf:
                answer = "inetnum:  10.0.0.0\r\nnetname:  TEST-NET";
                break;
            case Mode::NeverCloses:
                answer = "inetnum:  10.0.0.0\r\n";
                break;
            case Mode::LineReader:
                for (std::size_t i = 0; i < kBigAnswerLines; ++i)
                    answer +=
                        "remarks:  line " + std::to_string(i) + " of a long answer, filling the socket\r\n";
                break;
            case Mode::ClosesAtOnce:
                break;
        }
        std::size_t done = 0;
        while (done < answer.size()) {
            // A send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns
            // a vanished client into an error return instead of a SIGPIPE that would end the test
            // program.
            const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
        if (mode_ == Mode::NeverCloses) {
            // Holds the connection open until the destructor sets stop_, so the client can finish
            // only by its own time limit.
            while (!stop_)
                std::this_thread::sleep_for(20ms);
        }
        // Closing with unread bytes (a padded query) makes the kernel reset the connection and
        // throw away what has not gone out yet.
    }
    void Note(std::string query) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(query));
    }

    Mode mode_;
    int fd_ = -1;
    bool ok_ = false;
    // Set by the thread that destroys the server and read by the serving thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

class WhoisNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || !HostsFileIsOurs())
            GTEST_SKIP() << "needs root inside a namespace of its own (scripts/netns-run)";
        char pattern[] = "/tmp/vantry-whois-ns-XXXXXX";
        // mkdtemp writes the final name into its argument, so the pattern has to be a writable
        // array. After a skip folder stays empty, and TearDown then removes nothing.
        folder = ::mkdtemp(pattern);
    }
    void TearDown() override {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    // The automatic look-up of 10.0.0.1 against "localhost" (which is 127.0.0.1 and ::1 here:
    // the server is on the first only, so the second address tried is the one that answers).
    void Automatic(TUser& user, FakeNetToolSettings& settings, FakeMessageBox& box) {
        // The worker is local, so it is gone before the user, settings and box it was given go out
        // of scope in the test. WaitFor gets the dispatcher the worker was built with; the tests
        // read the results only after it returns.
        TWhoisThread worker(user, "10.0.0.1",
                            WhoisWorkerEnv{dispatch, connector, settings, box, kWhoisPort, 2000ms,
                                           WhoisExchangeTimes{100ms, 500ms, 5000ms}});
        worker.Start();
        worker.WaitFor(dispatch);
    }
    std::string folder;
    Dispatcher dispatch;
    // Declared before connector, which takes it as a constructor argument: members are built in
    // this order and destroyed in reverse.
    AresHostAddressResolver names{NameLookupOptions{1000ms, "", "f"}};
    PosixTcpConnector connector{names};
};

// Whatever the server sent before it closed or fell silent counts as an answer here. The
// unfinished line of "no last LF" is kept and CR is stripped, both unlike the manual look-up
// below.
TEST_F(WhoisNetnsTest, AutomaticLookUpOfEachKindOfServer) {
    struct Case {
        const char* name;
        Mode mode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"lines",
         Mode::Lines,
         {"% test registry", "inetnum:  10.0.0.0 - 10.255.255.255", "netname:  TEST-NET"}},
        {"no last LF", Mode::NoLastLf, {"inetnum:  10.0.0.0", "netname:  TEST-NET"}},
        {"never closes", Mode::NeverCloses, {"inetnum:  10.0.0.0"}},
        {"closes at once", Mode::ClosesAtOnce, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass only; its destructor frees port 43 for the next case.
        WhoisServer server(c.mode);
        ASSERT_TRUE(server.Ok());
        FakeNetToolSettings settings;
        settings.server = "localhost";
        FakeMessageBox box;
        TUser user("", "PC1", "u", false, 1, nullptr);
        Automatic(user, settings, box);
        // An empty answer still counts as an answer: "closes at once" sets HasWhois with no lines,
        // whereas a refused connection leaves it unset.
        EXPECT_TRUE(user.HasWhois.load());
        EXPECT_EQ(*user.WhoisText, c.lines);
        EXPECT_THAT(box.shown, IsEmpty());
        // In the excluded mode the server notes an empty string in place of the query, so there is
        // nothing to compare.
        if (c.mode != Mode::ClosesAtOnce) {
            EXPECT_THAT(server.Received(), ElementsAre("10.0.0.1\r\n"));
        }
    }
}

// Anything sent after the query line would stay unread, and the close would then reset the
// connection and could cut the answer short. The line count and the last line are what reveal
// that.
TEST_F(WhoisNetnsTest, LineReaderGivesTheWholeAnswerToTheQueryLine) {
    WhoisServer server(Mode::LineReader);
    ASSERT_TRUE(server.Ok());
    FakeNetToolSettings settings;
    settings.server = "127.0.0.1";
    FakeMessageBox box;
    TUser user("", "PC1", "u", false, 1, nullptr);
    Automatic(user, settings, box);
    ASSERT_TRUE(user.HasWhois.load());
    EXPECT_EQ(user.WhoisText->size(), WhoisServer::kBigAnswerLines);
    // Numbering starts at 0, so the last of 4000 lines is 3999.
    EXPECT_EQ(user.WhoisText->back(), "remarks:  line 3999 of a long answer, filling the socket");
    // The server stops reading at LF, so extra bytes from the client would not show in this check,
    // only as lost lines above.
    EXPECT_THAT(server.Received(), ElementsAre("10.0.0.1\r\n"));
}

// No WhoisServer is made, so nothing listens on port 43 and the connection is refused at once.
TEST_F(WhoisNetnsTest, RefusingServerTurnsTheAutomaticLookUpOff) {
    FakeNetToolSettings settings;
    settings.server = "127.0.0.1";
    FakeMessageBox box;
    TUser user("", "PC1", "u", false, 1, nullptr);
    Automatic(user, settings, box);
    EXPECT_FALSE(settings.whois);
    EXPECT_THAT(box.Texts(), ElementsAre("Whois server 127.0.0.1 is not available, check address"));
    EXPECT_FALSE(user.HasWhois.load());
}

TEST_F(WhoisNetnsTest, ManualLookUpOfEachKindOfServer) {
    struct Case {
        const char* name;
        Mode mode;
        std::vector<std::string> display;  // after the header
        bool file;                         // "Whois.Dat" written
    };
    // The manual display splits at LF only: CR stays on each line, and text without a final LF,
    // such as "netname:  TEST-NET", is not shown. Codes 110 and 111 are Linux's ETIMEDOUT and
    // ECONNREFUSED.
    const Case cases[] = {
        {"lines",
         Mode::Lines,
         {" - % test registry\r", " - inetnum:  10.0.0.0 - 10.255.255.255\r", " - netname:  TEST-NET\r",
          "==[End of Lookup]=="},
         true},
        {"no last LF", Mode::NoLastLf, {" - inetnum:  10.0.0.0\r", "==[End of Lookup]=="}, true},
        {"never closes",
         Mode::NeverCloses,
         {" - inetnum:  10.0.0.0\r", "Could not connect to whois server. Code: 110"},
         false},
        {"closes at once", Mode::ClosesAtOnce, {"==[End of Lookup]=="}, true},
        {"refuses", Mode::Lines, {"Could not connect to whois server. Code: 111"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, so that the check at the end of the pass speaks for
        // this case alone.
        std::filesystem::remove(folder + "/Whois.Dat");
        std::unique_ptr<WhoisServer> server;
        // This case is told by its name; its mode is not used. The server of the previous pass is
        // already destroyed, so the port is closed.
        if (std::string(c.name) != "refuses") {
            server = std::make_unique<WhoisServer>(c.mode);
            ASSERT_TRUE(server->Ok());
        }
        NetLogs logs(folder);
        TWhoisLookup lookup(WhoisLookupEnv{
            dispatch, connector, logs, {}, kWhoisPort, WhoisLookupTimes{2000ms, 700ms, 5000ms}});
        ASSERT_TRUE(lookup.ExecuteClick("10.0.0.1", "127.0.0.1"));
        // The look-up goes on after ExecuteClick returns, and its events need this dispatcher to
        // be drained until the connection is gone.
        ASSERT_TRUE(DrainUntil(dispatch, [&] { return !lookup.Connected(); }));
        std::vector<std::string> expected = {"==[Looking up 10.0.0.1 on 127.0.0.1]=="};
        expected.insert(expected.end(), c.display.begin(), c.display.end());
        EXPECT_EQ(logs.WhoisDisplay.Lines(), expected);
        // A look-up that ended with an error code leaves no file, even when lines had already been
        // displayed, as in "never closes".
        EXPECT_EQ(std::filesystem::exists(folder + "/Whois.Dat"), c.file);
    }
}

}  // namespace
