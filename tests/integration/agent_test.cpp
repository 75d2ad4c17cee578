// The agent end to end: a private smbd, real smbclient clients, and the real vantry-agent
// program started by the test on 127.0.0.1 inside scripts/netns-run's namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/AddressThread.h"
#include "netinfo/AgentConnection.h"
#include "platform/AgentStream.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "platform/SocketIo.h"
#include "policy/Kick.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/PrivateSambaTest.h"
#include "support/SmbClient.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

// Runs one private smbd and one real agent on loopback TCP for the whole suite, and checks the
// watching code and the agent against real smbclient sessions. Some tests drive the normal tick
// cycle through the agent and compare it with what Samba says directly; others send hand-made
// blocks over raw sockets to try the allow list, the time limits and recovery from garbage. The
// port goes to the agent as a flag and to the watching code through VANTRY_AGENT_PORT, which is
// set again before each test because one test points it elsewhere. After each test the shared
// agent must still be running.
constexpr int kAgentTestPort = 1234;
const std::string kAgentComputer = "\\\\127.0.0.1";

// A TCP client from a chosen loopback address.
int ConnectFrom(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Binding first fixes the source address the agent will see; the port stays 0, so the kernel
    // picks a free one. A failure of either call closes the socket and gives -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything until the peer closes or the limit.
std::string ReadToEnd(int fd, std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    if (closed != nullptr)
        *closed = false;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 50 ms so that the limit is looked at regularly. Even a limit of 1 ms
        // can therefore take about 50 ms when nothing arrives.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        // A reset counts as closed just like an orderly end. The flag is what separates a peer
        // that hung up from one that was merely silent until the limit.
        if (r <= 0) {
            if (closed != nullptr)
                *closed = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string Block(const std::string& command) {
    std::string b = command;
    // Pads with zero bytes up to the fixed size. An empty command gives a block of zeros only,
    // which the flood test uses.
    b.resize(kAgentBlockSize, '\0');
    return b;
}

// Keeps the smbd and the agent static for all tests, while the process runner and the fake log are
// new for each one.
class AgentEndToEnd : public PrivateSambaTest {
  protected:
    static void SetUpTestSuite() {
        if (!CanRun())
            return;
        // The next step appends to /etc/hosts, so the suite stops here unless that file belongs to
        // the namespace; otherwise it would change the machine's own.
        if (!HostsFileIsOurs()) {
            skipReason_ = "/etc/hosts is not the namespace's own (run it through scripts/netns-run)";
            return;
        }
        // Names for the client addresses, answered from the namespace's hosts file only.
        std::ofstream("/etc/hosts", std::ios::app) << "127.0.0.2\tclient2.test\n";
        if (!StartSamba())
            return;
        agentLog_ = samba_->Dir() + "/agent.log";
        const std::string program = BinDir() + "/vantry-agent";
        agent_ = proc::Spawn({program, "--listen", "127.0.0.1", "--port", std::to_string(kAgentTestPort),
                              "--allow", "127.0.0.1", "--socket", "none", "--smb-conf", samba_->ConfPath(),
                              "--io-timeout", "2000", "--lookup-timeout", "1500", "--verbose"},
                             "", agentLog_);
        // The agent counts as up once it takes a connection. If that does not happen within 10 s,
        // its log becomes the start error.
        const bool up = agent_ > 0 && WaitUntil(
                                          [] {
                                              const int fd = ConnectTcp("127.0.0.1", kAgentTestPort, 500ms);
                                              if (fd >= 0)
                                                  ::close(fd);
                                              return fd >= 0;
                                          },
                                          10s);
        if (!up)
            startError_ = program + " did not start listening:\n" + ReadFile(agentLog_);
    }
    static void TearDownTestSuite() {
        if (agent_ > 0)
            proc::End(agent_, 3s);
        // Cleared so that neither AgentAlive nor a second teardown acts on a pid that may belong
        // to another process by then.
        agent_ = -1;
        PrivateSambaTest::TearDownTestSuite();
    }

    void SetUp() override {
        PrivateSambaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Clients close in their own time after a test, and one that is still listed would upset
        // the user and file counts of the next.
        ASSERT_TRUE(samba_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
        ::setenv("VANTRY_AGENT_PORT", std::to_string(kAgentTestPort).c_str(), 1);
    }
    // Checked after each test, so an agent that died is reported with the test that was running
    // and not with a later one.
    void TearDown() override { EXPECT_TRUE(AgentAlive()) << ReadFile(agentLog_); }

    static bool AgentAlive() {
        int status = 0;
        // With WNOHANG, waitpid gives 0 only while the child still runs. Once it has exited the
        // call gives its pid, and after that -1, and both count as dead.
        return agent_ > 0 && ::waitpid(agent_, &status, WNOHANG) == 0;
    }

    std::unique_ptr<SmbClient> Connect(const std::string& ip, const std::string& share,
                                       const std::string& user = "", const std::string& password = "") {
        auto c = std::make_unique<SmbClient>(*samba_, ip, share, user, password);
        // A failed connection is recorded but the client is still returned, because a fatal ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(c->WaitConnected()) << ip << " on " << share << ":\n" << c->Output();
        return c;
    }

    static bool TickUntil(TickHarness& h, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Ticks before it tests, and tests before it looks at the deadline, so there is at least
        // one round and a success in the last round still counts. The model's clock gains a second
        // for roughly every 50 ms of real time.
        for (;;) {
            h.clock.AdvanceSeconds(1);
            h.Tick();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    // The current tree below a computer: users, their shares and files, one per line.
    static std::string Dump(const TreeNode& node, int depth = 0) {
        std::vector<std::string> lines;
        for (const auto& child : node.Children()) {
            // Each entry holds a child's line together with its whole subtree, so the sort below
            // moves complete branches and never parts a file from its user. Every level is
            // indented by two more spaces.
            lines.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + child->Text() + "\n" +
                            Dump(*child, depth + 1));
        }
        std::sort(lines.begin(), lines.end());  // the chains put the newest first; order is not the point
        std::string out;
        for (const auto& l : lines)
            out += l;
        return out;
    }

    static pid_t agent_;
    static std::string agentLog_;
    PosixProcessRunner runner_;
    FakeLog log_;
};

pid_t AgentEndToEnd::agent_ = -1;
std::string AgentEndToEnd::agentLog_;

TEST_F(AgentEndToEnd, TreeBuiltThroughTheAgentEqualsTheTreeBuiltDirectly) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    auto guest = Connect("127.0.0.4", "public");
    ASSERT_GE(alice->OpenFile("readme.txt"), 0) << alice->Output();
    ASSERT_GE(alice->OpenFile("notes.txt"), 0) << alice->Output();
    ASSERT_GE(bob->OpenFile("notes.txt"), 0) << bob->Output();
    ASSERT_GE(guest->OpenFile("welcome.txt"), 0) << guest->Output();
    const auto complete = [](TickHarness& h, ServerNodeT& node) {
        return [&h, &node] {
            // Waits for the full picture before a dump is taken: two files of Alice, one of Bob
            // and one of the guest make 4, from 3 users. A tree caught halfway would differ for no
            // good reason.
            return h.cycle.OpenFileCount == 4 && h.model.CurrentUserCount() == 3 && node.Online;
        };
    };

    std::string direct;
    {
        // The direct source and its harness live only in this block, so nothing of them is left
        // when the second tree is built.
        SambaSource source(runner_, log_, samba_->ConfPath());
        TickHarness h(source);
        ServerNodeT& local = h.AddComputer();
        ASSERT_TRUE(TickUntil(h, complete(h, local)));
        direct = Dump(*local.CurrentNode);
    }
    // The harness needs a source, but this one must stay unused: an entry in its calls would mean
    // that something went round the agent.
    FakeNetSource unused;
    TickHarness h(unused);
    ServerNodeT& remote = h.AddComputer(kAgentComputer, true);
    ASSERT_TRUE(TickUntil(h, complete(h, remote))) << Dump(*remote.CurrentNode) << ReadFile(agentLog_);
    EXPECT_NE(remote.Server->AgentStream, nullptr) << "the cycle opened the connection itself";
    EXPECT_TRUE(unused.calls.empty());
    // The three clients still hold the same connections and files as at the first dump, so the two
    // texts have to be equal.
    EXPECT_EQ(Dump(*remote.CurrentNode), direct);
    EXPECT_EQ(FindUserNode(remote.Users, "127.0.0.3")->User->UserName, "smbbob");
    EXPECT_TRUE(h.box.shown.empty());
    EXPECT_NE(ReadFile(agentLog_).find("\"SharesInit\" -> \""), std::string::npos)
        << "its history of requests";
}

TEST_F(AgentEndToEnd, KickThroughTheAgentDisconnectsTheRealClient) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    FakeNetSource unused;
    TickHarness h(unused);
    ServerNodeT& remote = h.AddComputer(kAgentComputer, true);
    // Both users must have been listed first. Otherwise Alice's absence later on could mean that
    // she had not been seen yet.
    ASSERT_TRUE(TickUntil(h, [&] {
        return FindUserNode(remote.Users, "127.0.0.2") && FindUserNode(remote.Users, "127.0.0.3");
    }));

    KickSettings settings;
    TKickEngine engine(KickEnv{h.model, h.view, h.box, h.clock, log_}, settings);
    // The kick works on what is selected in the shown page, so both the page and the selection are
    // set before the click.
    h.view.page = Page::CurrentConnections;
    h.model.TreeViewCurrent.Select(FindUserNode(remote.Users, "127.0.0.2")->CurrentNode);
    engine.KickButtonClick();
    EXPECT_TRUE(h.box.shown.empty()) << h.box.Texts().front();
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();
    // Losing the connection and vanishing from the tree are separate steps: the model drops her
    // only when a later tick lists the users again.
    ASSERT_TRUE(TickUntil(h, [&] { return FindUserNode(remote.Users, "127.0.0.2") == nullptr; }));
    EXPECT_NE(FindUserNode(remote.Users, "127.0.0.3"), nullptr);
    // A command that still gets its answer shows that Bob's session itself survived, beyond his
    // node remaining in the tree.
    EXPECT_TRUE(bob->Command("pwd", "Current directory is")) << bob->Output();
}

TEST_F(AgentEndToEnd, PeerNotOnTheAllowListGetsNothing) {
    const int refused = ConnectFrom("127.0.0.5", kAgentTestPort);
    // The connect succeeds even for a refused peer, because the kernel completes it before the
    // agent looks at the address. The refusal shows only as a close without a single byte.
    ASSERT_GE(refused, 0);
    const std::string block = Block("SharesInit");
    ::send(refused, block.data(), block.size(), MSG_NOSIGNAL);
    bool closed = false;
    EXPECT_EQ(ReadToEnd(refused, 5s, &closed), "");
    // Needed beside the empty reply, which mere silence for 5 s would give as well.
    EXPECT_TRUE(closed);
    ::close(refused);
    EXPECT_TRUE(
        WaitUntil([] { return ReadFile(agentLog_).find("refused 127.0.0.5:") != std::string::npos; }, 5s));

    // Sends the same block from the allowed address, which shows that the peer's address and not
    // the request made the difference above.
    const int allowed = ConnectFrom("127.0.0.1", kAgentTestPort);
    ::send(allowed, block.data(), block.size(), MSG_NOSIGNAL);
    const std::string reply = ReadToEnd(allowed, 300ms);
    EXPECT_GE(reply.size(), 3u);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\r");
    ::close(allowed);
}

TEST_F(AgentEndToEnd, FloodsWriteABoundedLogAndADrippedBlockTimesOut) {
    const auto lineCount = [] {
        const std::string log = ReadFile(agentLog_);
        return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
    };
    // The log is shared by the whole suite, so only its growth from here on is measured.
    const long before = lineCount();
    const auto started = std::chrono::steady_clock::now();
    // A refused peer that comes back as fast as it can, and an allowed one that sends empty blocks.
    for (int i = 0; i < 6000; ++i) {
        const int fd = ConnectFrom("127.0.0.5", kAgentTestPort);
        if (fd >= 0)
            ::close(fd);
    }
    const int allowed = ConnectFrom("127.0.0.1", kAgentTestPort);
    ASSERT_GE(allowed, 0);
    std::string flood;
    for (int i = 0; i < 100; ++i)
        flood += Block("");
    // 50 rounds of 100 blocks make 5,000 events, which with the 6,000 connections gives the 11,000
    // of the message below.
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(
            SendWithDeadline(allowed, flood.data(), flood.size(), std::chrono::steady_clock::now() + 5s));
        // Takes in the replies between rounds, so that unread answers do not fill the buffers and
        // hold up the agent.
        ReadToEnd(allowed, 1ms);
    }
    ::close(allowed);
    EXPECT_TRUE(WaitUntil(
        [] {
            return ReadFile(agentLog_).find("127.0.0.5: ") != std::string::npos &&
                   ReadFile(agentLog_).find(" log lines suppressed") != std::string::npos;
        },
        10s))
        << "what is left out is counted";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Each peer's burst of 1000 and its 50 a second, and a few lines of the agent's own.
    EXPECT_LT(lineCount() - before, static_cast<long>(2 * 1000 + 2 * 50 * seconds + 20))
        << "11,000 events in " << seconds << " s";

    // A byte every 300 ms: the block must be whole 2 s after its first byte.
    const int drip = ConnectFrom("127.0.0.1", kAgentTestPort);
    ASSERT_GE(drip, 0);
    const std::string block = Block("SharesInit");
    std::size_t sent = 0;
    bool closed = false;
    while (sent < block.size() && !closed) {
        if (::send(drip, block.data() + sent, 1, MSG_NOSIGNAL) != 1)
            break;
        ++sent;
        // Both paces the bytes and notices the agent's close, so the loop ends soon after the
        // drop.
        ReadToEnd(drip, 300ms, &closed);
    }
    EXPECT_TRUE(closed);
    // At 300 ms apart the seventh byte leaves about 1.8 s after the first and the eighth would
    // leave at 2.1 s. Nine leaves room for some delay.
    EXPECT_LE(sent, 9u) << "dropped about 2 s after its first byte";
    ::close(drip);
}

TEST_F(AgentEndToEnd, SurvivesAFuzzedStreamOfBlocks) {
    std::mt19937 random(20240611);  // fixed: a failure can be replayed
    const char* words[] = {"SharesInit", "ShareName", "ConnectionsInit", "FilesInit",
                           "KickUser",   "IPAddress", "SessionUserName", "SharesExit"};
    std::vector<int> held;
    for (int round = 0; round < 150; ++round) {
        const int fd = ConnectFrom("127.0.0.1", kAgentTestPort);
        if (fd < 0)
            continue;
        std::string bytes;
        // Zero to three blocks; with zero the round is a connection that says nothing.
        const int blocks = static_cast<int>(random() % 4);
        for (int b = 0; b < blocks; ++b) {
            std::string block = words[random() % 8];
            // Half of the commands get a random number attached. The cast to int makes many of
            // them negative, so indexes far out of range are tried too.
            if (random() % 2 == 0)
                block += std::to_string(static_cast<int>(random()));
            while (block.size() < kAgentBlockSize)
                block.push_back(static_cast<char>(random() % 3 == 0 ? 0 : random()));
            // About one block in five loses its end, possibly all of it. Whatever follows in the
            // same stream then starts in the middle of a block.
            if (random() % 5 == 0)
                block.resize(random() % kAgentBlockSize);  // cut short
            bytes += block;
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Every tenth round keeps its connection, at most 15 in all, so the agent also has to bear
        // peers that never read their replies.
        if (round % 10 == 0) {
            held.push_back(fd);  // never read and never closed until the end
        } else {
            ::close(fd);
        }
    }
    // Checked while the silent peers are still connected, before closing them can change anything.
    ASSERT_TRUE(AgentAlive()) << ReadFile(agentLog_);
    for (int h : held)
        ::close(h);
    // Connections whose blocks are still being answered may fill its places for a while; once
    // they are done it answers again.
    const std::string block = Block("SharesExit");
    EXPECT_TRUE(WaitUntil(
        [&] {
            // A failed connect does no harm in this loop: the reply is then empty and WaitUntil
            // tries again.
            const int fd = ConnectFrom("127.0.0.1", kAgentTestPort);
            ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            const std::string reply = ReadToEnd(fd, 300ms);
            ::close(fd);
            return reply == "0\r\r";
        },
        30s))
        << ReadFile(agentLog_).substr(0, 4000);
}

TEST_F(AgentEndToEnd, FailedReadOfAnAgentThatResetsMarksTheComputerOffline) {
    // A stand-in agent on another port that takes the block and resets the connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(2345);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The listener is ready before the thread starts and before the model connects, so the
    // connection cannot be refused for coming too early.
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread resetter([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        // Takes the request off the socket first, so that the reset falls on the wait for the
        // reply and not on the sending.
        ReadToEnd(fd, 300ms);
        // Linger switched on with a time of 0 makes close send a reset in place of an orderly end,
        // so the other side's read fails with an error.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    });
    ::setenv("VANTRY_AGENT_PORT", "2345", 1);
    FakeView view;
    ConnectionModel model(view);
    Dispatcher dispatch;
    ServerNodeT& node = model.AddComputer(kAgentComputer, "", true);
    EnsureAgentConnection(node, dispatch);
    ASSERT_NE(node.Server->AgentStream, nullptr);
    // A failed request gives an empty string. The same failure also has to reach the node, which
    // is checked once the thread is done.
    EXPECT_EQ(StreamRequest(node.Server->AgentStream.get(), "SharesInit"), "");
    resetter.join();
    ::close(listener);
    EXPECT_FALSE(node.Online) << "the reset makes the read fail";
}

TEST_F(AgentEndToEnd, AddressOfARealClientDirectlyAndThroughTheAgent) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    FakeView view;
    ConnectionModel model(view);
    Dispatcher dispatch;
    // Two nodes stand for the same smbd, one read directly and one through the agent, so both
    // routes must give the same answers.
    ServerNodeT& local = model.AddComputer("", "", false);
    ServerNodeT& remote = model.AddComputer(kAgentComputer, "", true);
    EnsureAgentConnection(remote, dispatch);
    SmbStatusAddressSource addresses(runner_, samba_->ConfPath());
    AresHostNameResolver names;  // the system's settings: inside the namespace, the hosts file only
    TIPThreadFactory factory(model.ServerList, AddressEnv{dispatch, &addresses, &names, {}});
    // A connected client need not be in Samba's status at once, so the look-ups wait until its
    // address can be found there.
    ASSERT_TRUE(WaitUntil([&] { return !addresses.AddressOf("127.0.0.2").empty(); }, 10s));
    // A watcher asks for the address of a client its agent has listed; the agent answers for
    // clients of its current listing only.
    TAgentStream* stream = remote.Server->AgentStream.get();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The order counts: SessionsInit makes the agent take a new listing, and SessionUser0
            // reads the first entry of it. Both go over the stream that the look-up uses
            // afterwards.
            return StreamRequest(stream, "SessionsInit") != "0" &&
                   StreamRequest(stream, "SessionUser0") == "127.0.0.2";
        },
        10s));

    for (ServerNodeT* computer : {&local, &remote}) {
        TUser user(computer->Server->Name, "127.0.0.2", kAlice.name, false, 0, &factory);
        // The worker hands its results over through the dispatcher, so this thread has to serve it
        // while waiting. The fields may be read only after this.
        user.AddressThread->WaitFor(dispatch);
        EXPECT_EQ(user.IP, "127.0.0.2") << computer->Name;
        // This name comes from the line that the suite's set-up added to the namespace's hosts
        // file.
        EXPECT_EQ(user.HostName, "client2.test") << computer->Name;
    }
}

TEST_F(AgentEndToEnd, LookUpThatNeverAnswersEndsWithNotKnown) {
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    // A name server that takes every question and answers none.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(5353);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    // The port is bound but never read, so questions queue up unanswered. Without the socket the
    // kernel would report the port as unreachable, and the look-up could fail at once instead of
    // running into its time limit.
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

    FakeView view;
    ConnectionModel model(view);
    Dispatcher dispatch;
    ServerNodeT& local = model.AddComputer("", "", false);
    SmbStatusAddressSource addresses(runner_, samba_->ConfPath());
    ReverseLookupOptions options;
    options.timeout = 1500ms;
    options.servers = "127.0.0.1:5353";
    // In c-ares "b" means DNS only, without the hosts file, so the silent server is the only place
    // that is asked.
    options.lookups = "b";
    AresHostNameResolver names(options);
    TIPThreadFactory factory(model.ServerList, AddressEnv{dispatch, &addresses, &names, {}});
    ASSERT_TRUE(WaitUntil([&] { return !addresses.AddressOf("127.0.0.3").empty(); }, 10s));

    const auto started = std::chrono::steady_clock::now();
    TUser user(local.Server->Name, "127.0.0.3", kBob.name, false, 0, &factory);
    // A guard against hanging for good, not a measure of speed: the bound itself is 1.5 s.
    ASSERT_TRUE(WaitUntil(
        [&] {
            dispatch.Drain();  // the worker stores its results through the main thread
            return user.AddressThread->Finished();
        },
        60s));
    user.AddressThread->WaitFor(dispatch);
    // The duration goes into the test's report as a property and is not compared with a limit, so
    // a loaded machine cannot fail the test by being slow.
    RecordProperty("lookup_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::steady_clock::now() - started)
                                                     .count()));
    // The address comes from Samba's status and only the name from the resolver, so the silent
    // server costs the name alone.
    EXPECT_EQ(user.IP, "127.0.0.3");
    EXPECT_EQ(user.HostName, "Not known");
    ::close(silent);
}

}  // namespace
}  // namespace vantry::test
