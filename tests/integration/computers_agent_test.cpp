// Monitored computers end to end: this computer's private smbd read directly, and a second
// computer "\\SECOND" (a smbd of its own on 127.0.0.5 with the real vantry-agent in front of it)
// reached through its agent, inside scripts/netns-run's namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Model.h"
#include "core/NodeTree.h"
#include "core/Server.h"
#include "netinfo/AgentConnection.h"
#include "netinfo/Computers.h"
#include "netinfo/ServerAdd.h"
#include "netinfo/ServerOnline.h"
#include "netinfo/SharesView.h"
#include "platform/AdminShare.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "support/FakePasswordPrompt.h"
#include "support/FakeServerList.h"
#include "support/FakeView.h"
#include "support/PrivateSamba.h"
#include "support/SmbClient.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

// libsmbclient 4.17 loses a copy of its log file name in every smbc_new_context (see
// admin_share_test); only the Samba libraries use talloc here.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its unmangled name, hence the extern "C"; it expects one
    // pattern per line. This one drops leaks whose stack passes through libtalloc and still
    // reports the rest.
    return "leak:libtalloc.so\n";
}

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

constexpr int kLocalSmbPort = 4450;
constexpr int kSecondSmbPort = 4455;
constexpr int kSecondAgentPort = kAgentPort;
constexpr const char* kSecondIp = "127.0.0.5";
const std::string kSecond = "\\\\SECOND";
const std::string kInvalidSecond = "Password is invalid for \\\\SECOND, enter valid password";
const std::string kDaemonSecond = "Daemon is not working correctly on \\\\SECOND";

// Counts matches that do not overlap, since each search resumes after the previous match: "aa"
// occurs twice in "aaaa". The needle must not be empty, or the search would stay at one position
// and never end.
std::size_t Occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The node itself counts, so a leaf gives 1 and a node with one child that has two leaves gives 4.
std::size_t SubtreeSize(const TreeNode& node) {
    std::size_t n = 1;
    for (const auto& child : node.Children())
        n += SubtreeSize(*child);
    return n;
}

// The two smbds, the agent and the hosts entry are static and shared by a whole suite, because
// starting them is slow compared with a test. The model, the view, the prompt and the server list
// belong to one test. A test may therefore leave the daemons changed, and SetUp has to bring them
// back to a known state before it builds anything on them.
class ComputersThroughAgent : public ::testing::Test {
  protected:
    // Nothing is skipped or failed here: the reason is stored and SetUp turns it into a skip
    // (skipReason_) or a failure (startError_) of each test. RefusedPassword inherits this
    // function, so it runs again for that suite and must find what TearDownTestSuite left: null
    // pointers and a restored hosts file.
    static void SetUpTestSuite() {
        if (!PrivateSamba::CanRun(&skipReason_))
            return;
        // Checked before anything is written, so a run outside the namespace never appends to the
        // machine's own /etc/hosts.
        if (!HostsFileIsOurs()) {
            skipReason_ = "/etc/hosts is not the namespace's own (run it through scripts/netns-run)";
            return;
        }
        program_ = BinDir() + "/vantry-agent";
        if (::access(program_.c_str(), X_OK) != 0) {
            skipReason_ = program_ + " is not built";
            return;
        }
        // The second computer's name, answered from the namespace's hosts file only.
        hostsBefore_ = ReadFile("/etc/hosts");
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the name can be resolved from the next line on.
        std::ofstream("/etc/hosts", std::ios::app) << kSecondIp << "\tSECOND\n";
        // Without this flag, a suite that was skipped early would have TearDownTestSuite overwrite
        // /etc/hosts with a hostsBefore_ that was never filled.
        hostsChanged_ = true;

        local_ = new PrivateSamba(kLocalSmbPort);
        second_ = new PrivateSamba(kSecondSmbPort, kSecondIp);
        std::string why;
        // Shares the local computer lacks, a print queue among them, tell the two listings apart.
        if (!second_->AddShare("only-here", {"comment = Only on the second computer"}, &why) ||
            !second_->AddShare("queue", {"comment = Print queue", "printable = yes"}, &why)) {
            // The shares are added before Start, so smbd comes up with them. The || stops at the
            // first failure, which is the one that `why` describes.
            startError_ = "cannot add the second computer's shares: " + why;
            return;
        }
        if (!local_->Start(&why) || !second_->Start(&why)) {
            startError_ = "private smbd did not start: " + why;
            return;
        }
        agentLog_ = second_->Dir() + "/agent.log";
        if (!StartAgent(&why))
            startError_ = why;
    }

    // Also runs after an early return from SetUpTestSuite: deleting a null pointer does nothing,
    // and StopAgent ignores an agent that never ran. The agent goes first because it works from
    // the second smbd's configuration and logs into its directory.
    static void TearDownTestSuite() {
        StopAgent();
        delete second_;
        delete local_;
        second_ = local_ = nullptr;
        if (hostsChanged_) {
            // Written in place: the file is a bind mount, a rename would not reach it.
            std::ofstream("/etc/hosts", std::ios::trunc) << hostsBefore_;
            hostsChanged_ = false;
        }
    }

    // Spawns the agent and returns true once its port accepts a connection, so callers can connect
    // at once. The agent is given the second smbd's configuration file, which is what makes it
    // answer for that computer and not for the local one. On failure `why`, if given, receives the
    // agent's log.
    static bool StartAgent(std::string* why) {
        agent_ = proc::Spawn({program_, "--listen", kSecondIp, "--port", std::to_string(kSecondAgentPort),
                              "--allow", "127.0.0.0/8", "--socket", "none", "--smb-conf", second_->ConfPath(),
                              "--io-timeout", "2000", "--verbose"},
                             "", agentLog_);
        // A failed spawn leaves agent_ at 0 or below and skips the ten-second wait.
        const bool up = agent_ > 0 && WaitUntil(
                                          [] {
                                              // Only the handshake matters, so the probe closes
                                              // its socket immediately. The agent sees these
                                              // probes as short connections of their own.
                                              const int fd = ConnectTcp(kSecondIp, kSecondAgentPort, 500ms);
                                              if (fd >= 0)
                                                  ::close(fd);
                                              return fd >= 0;
                                          },
                                          10s);
        if (!up && why)
            *why = program_ + " did not start listening:\n" + ReadFile(agentLog_);
        return up;
    }

    // Resetting the pid makes a second call harmless and tells SetUp that the agent has to be
    // started again.
    static void StopAgent() {
        if (agent_ > 0)
            proc::End(agent_, 3s);
        agent_ = -1;
    }

    // Checks the shared daemons first, then points the SMB settings at the second computer, then
    // builds this test's objects. An ASSERT that fails here keeps the test body from running, but
    // TearDown still runs.
    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(startError_.empty()) << startError_;
        std::string why;
        if (agent_ <= 0) {
            ASSERT_TRUE(StartAgent(&why)) << why;  // an earlier test stopped it and failed
        }
        // Clients of the previous test may take a moment to vanish from smbd. Counting them here
        // would spoil the exact user counts that the tests compare.
        ASSERT_TRUE(local_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
        ASSERT_TRUE(second_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
        ::setenv("VANTRY_AGENT_PORT", std::to_string(kSecondAgentPort).c_str(), 1);
        // The IPC$ check logs on to the second smbd, which is the only one on this port.
        ::setenv("VANTRY_SMB_PORT", std::to_string(kSecondSmbPort).c_str(), 1);
        ::setenv("VANTRY_SMB_USER", kAlice.name, 1);
        ::setenv("VANTRY_SMB_CLIENT_CONF", second_->ClientConfPath().c_str(), 1);

        // Built in order of dependence: the harness needs the source, and env_ needs the harness
        // and admin_. The source reads the local smbd's configuration, so the second computer can
        // be seen only through its agent.
        source_ = std::make_unique<SambaSource>(runner_, log_, local_->ConfPath());
        h_ = std::make_unique<TickHarness>(*source_);
        admin_ = std::make_unique<SmbAdminShare>();
        env_ = std::make_unique<ComputersEnv>(
            ComputersEnv{h_->model, h_->view, h_->box, h_->dispatcher, *admin_, prompt_, list_.Hooks()});
        // As the window does: a failing agent connection marks the row too.
        h_->model.Context.RowMark = list_.Hooks().Mark;
    }

    // The reverse of the order in SetUp, so nothing outlives what it was built from. After a
    // skipped SetUp the pointers are null and reset does nothing.
    void TearDown() override {
        env_.reset();
        h_.reset();
        admin_.reset();
        source_.reset();
    }

    // Both look the node up in the list on every call and give null once the computer is gone,
    // which the deletion test relies on.
    ServerNodeT* Local() const { return FindServerNode(h_->model.ServerList, ""); }
    ServerNodeT* Second() const { return FindServerNode(h_->model.ServerList, kSecond); }

    // Both computers from an empty model, as the add dialog gives them; the second one's name
    // typed in lower case.
    void AddBoth() {
        // The password is passed twice, as entry and confirmation. An ASSERT in a helper returns
        // only from the helper, so callers must check HasFatalFailure() before they go on.
        // Second() searches for the upper-case name, so the lower-case one typed here must have
        // been converted when it was added.
        ASSERT_EQ(AddServer(*env_, "", "", ""), AddServerResult::Added);
        ASSERT_EQ(AddServer(*env_, "\\\\second", kAlice.password, kAlice.password), AddServerResult::Added);
        ASSERT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
        ASSERT_NE(Local(), nullptr);
        ASSERT_NE(Second(), nullptr);
    }

    // The first tick finds that the second computer is not served directly, the next one asks
    // its agent.
    void ReachAgent() {
        // Takes exactly two ticks: after the first, ViaAgent is set but AgentStream is still null;
        // after the second, the stream is open and the row is online. Like AddBoth, it needs a
        // HasFatalFailure() check after the call.
        h_->Tick();
        ServerNodeT& second = *Second();
        ASSERT_TRUE(second.Server->ViaAgent);
        EXPECT_EQ(second.Server->AgentStream, nullptr) << "the tick that learnt it asked nothing more";
        h_->Tick();
        ASSERT_NE(second.Server->AgentStream, nullptr) << ReadFile(agentLog_);
        ASSERT_TRUE(second.Online) << ReadFile(agentLog_);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a client that
    // failed to connect is still handed back and the test continues. The caller keeps the pointer
    // for as long as the session should last.
    static std::unique_ptr<SmbClient> Connect(const PrivateSamba& samba, const std::string& ip,
                                              const std::string& share, const std::string& user = "",
                                              const std::string& password = "") {
        auto c = std::make_unique<SmbClient>(samba, ip, share, user, password);
        EXPECT_TRUE(c->WaitConnected()) << ip << " on " << share << ":\n" << c->Output();
        return c;
    }

    // Runs ticks until the condition holds, for at most 20 seconds; the condition is evaluated
    // repeatedly and should only look at the model.
    bool TickUntil(const std::function<bool()>& condition) { return h_->TickUntil(condition, 20s); }

    // "client account" of each current user of the computer, sorted.
    static std::vector<std::string> Users(const ServerNodeT& node) {
        std::vector<std::string> users;
        // The order of the nodes depends on when clients were found, so sorting is what allows
        // comparison with a fixed list. A computer with no users gives an empty vector.
        ForEachNode(node.Users,
                    [&users](const UserNodeT& u) { users.push_back(u.Name + " " + u.User->UserName); });
        std::sort(users.begin(), users.end());
        return users;
    }

    // Goes through the same function as a change of selection in the server list, so the result
    // also depends on the row's state: an offline computer gives no shares.
    std::vector<ShareRow> SharesOf(const std::string& caption) {
        return ServerListViewChange(h_->model.ServerList, true, list_.Row(caption));
    }

    // Returns the overlays of the current tree entry, the former tree entry and the list row, in
    // that order. A missing row yields -100 instead of a null dereference, so the comparison
    // reports it.
    static std::vector<int> Overlays(const ServerNodeT& node, FakeServerList& list) {
        const ServerListRow* row = list.Row(node.Name);
        return {node.CurrentNode->OverlayIndex, node.FormerNode->OverlayIndex, row ? row->Overlay : -100};
    }

    static PrivateSamba* local_;
    static PrivateSamba* second_;
    static pid_t agent_;
    static bool hostsChanged_;
    static std::string skipReason_, startError_, agentLog_, program_, hostsBefore_;

    // A new fixture object is made for each test, so these start fresh. Members declared later
    // depend on earlier ones and are destroyed before them.
    PosixProcessRunner runner_;
    FakeLog log_;
    FakePrompt prompt_;
    FakeServerList list_;
    std::unique_ptr<SambaSource> source_;
    std::unique_ptr<TickHarness> h_;
    std::unique_ptr<SmbAdminShare> admin_;
    std::unique_ptr<ComputersEnv> env_;
};

PrivateSamba* ComputersThroughAgent::local_ = nullptr;
PrivateSamba* ComputersThroughAgent::second_ = nullptr;
pid_t ComputersThroughAgent::agent_ = -1;
bool ComputersThroughAgent::hostsChanged_ = false;
std::string ComputersThroughAgent::skipReason_;
std::string ComputersThroughAgent::startError_;
std::string ComputersThroughAgent::agentLog_;
std::string ComputersThroughAgent::program_;
std::string ComputersThroughAgent::hostsBefore_;

// The same three positions as Overlays returns, so one comparison checks that both trees and the
// row agree.
const std::vector<int> kMarkedOnline{image::kOverlayNone, image::kOverlayNone, image::kOverlayNone};
const std::vector<int> kMarkedOffline{image::kOverlayOffline, image::kOverlayOffline, image::kOverlayOffline};

TEST_F(ComputersThroughAgent, EachComputerShowsItsOwnSharesAndClients) {
    AddBoth();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<ServerListRow> rows{{"", image::kComputer, image::kOverlayNone},
                                          {kSecond, image::kComputer, image::kOverlayNone}};
    EXPECT_EQ(list_.rows, rows);
    EXPECT_EQ(Second()->Password, kAlice.password);
    EXPECT_FALSE(Second()->Server->ViaAgent) << "added to be queried directly";
    EXPECT_TRUE(second_->WaitForConnectionCount(0, 15s)) << "the IPC$ check left its connection open";
    ReachAgent();
    ASSERT_FALSE(HasFatalFailure());

    const std::vector<ShareRow> localShares{
        {local_->SharePath("docs"), image::kDiskShare, "docs", "Documents share"},
        {local_->SharePath("public"), image::kDiskShare, "public", "Public guest share"}};
    EXPECT_EQ(SharesOf(""), localShares);
    const std::vector<ShareRow> secondShares{
        {second_->SharePath("docs"), image::kDiskShare, "docs", "Documents share"},
        {second_->SharePath("public"), image::kDiskShare, "public", "Public guest share"},
        {second_->SharePath("only-here"), image::kDiskShare, "only-here", "Only on the second computer"},
        {second_->SharePath("queue"), image::kPrintShare, "queue", "Print queue"}};
    EXPECT_EQ(SharesOf(kSecond), secondShares) << ReadFile(agentLog_);

    auto alice = Connect(*local_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto guest = Connect(*local_, "127.0.0.3", "public");
    auto bob = Connect(*second_, kSecondIp, "docs", kBob.name, kBob.password);
    // The file stays open while the client lives, which lets a later tick find it and makes
    // OpenFileCount 1 below.
    ASSERT_GE(bob->OpenFile("readme.txt"), 0) << bob->Output();
    ServerNodeT& local = *Local();
    ServerNodeT& second = *Second();
    const std::string bobsFile = second_->SharePath("docs") + "/readme.txt";
    // Walks user, share and file afresh on each call and stops at the first one missing, because
    // the nodes appear only as ticks discover them.
    const auto bobsFileSeen = [&] {
        UserNodeT* u = FindUserNode(second.Users, kSecondIp);
        ShareNodeT* s = u ? FindShareNode(u->Shares, "docs") : nullptr;
        return s && FindFileNode(s->Files, bobsFile);
    };
    // Waiting for the users alone would not be enough, since the open file is checked as well.
    ASSERT_TRUE(TickUntil([&] { return Users(local).size() == 2 && bobsFileSeen(); })) << ReadFile(agentLog_);

    EXPECT_EQ(Users(local), (std::vector<std::string>{"127.0.0.2 smbalice", "127.0.0.3 nobody"}));
    EXPECT_EQ(Users(second), std::vector<std::string>{std::string(kSecondIp) + " smbbob"});
    // Alice and the guest on the local computer plus bob on the second make 3.
    EXPECT_EQ(h_->model.CurrentUserCount(), 3);
    EXPECT_EQ(h_->cycle.OpenFileCount, 1);
    ASSERT_EQ(second.CurrentNode->Count(), 1u);
    EXPECT_EQ(second.CurrentNode->Children().front()->Text(), kSecondIp);
    EXPECT_TRUE(second.Online);
    EXPECT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
    EXPECT_NE(ReadFile(agentLog_).find("\"ConnectionsInitdocs\" -> \"1\""), std::string::npos)
        << "the second computer's clients came from its agent";
}

// Bob's SMB session stays up throughout; only the agent goes away. The test follows the computer
// through loss, a failed reconnect and a successful one, and checks that the local computer is
// untouched.
TEST_F(ComputersThroughAgent, StoppedAgentTakesTheComputerOfflineUntilItIsConnectedAgain) {
    AddBoth();
    ASSERT_FALSE(HasFatalFailure());
    ReachAgent();
    ASSERT_FALSE(HasFatalFailure());
    auto alice = Connect(*local_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect(*second_, kSecondIp, "docs", kBob.name, kBob.password);
    ServerNodeT& local = *Local();
    ServerNodeT& second = *Second();
    ASSERT_TRUE(TickUntil([&] { return !Users(local).empty() && !Users(second).empty(); }));
    // Points to the user record, not to its node: the node leaves second.Users when the agent is
    // lost, while the record is still read for its ExitTime. The wait above guarantees that the
    // lookup finds a node.
    const TUser* bobUser = FindUserNode(second.Users, kSecondIp)->User;

    StopAgent();
    // Moves the fake clock past the earlier ticks, so that ExitTime matches Now() only if it was
    // set in the next tick.
    h_->clock.AdvanceSeconds(1);
    h_->Tick();
    EXPECT_FALSE(second.Online);
    EXPECT_EQ(Overlays(second, list_), kMarkedOffline) << "both tree entries and its row";
    EXPECT_EQ(Overlays(local, list_), kMarkedOnline);
    EXPECT_EQ(second.Users, nullptr) << "its connections ended in the tick that lost the agent";
    EXPECT_EQ(second.CurrentNode->Count(), 0u);
    EXPECT_EQ(second.FormerNode->Count(), 1u);
    EXPECT_EQ(bobUser->ExitTime, h_->clock.Now());
    EXPECT_EQ(Users(local), std::vector<std::string>{"127.0.0.2 smbalice"});
    EXPECT_EQ(h_->model.CurrentUserCount(), 1);
    EXPECT_TRUE(SharesOf(kSecond).empty()) << "an offline row lists no shares";
    EXPECT_TRUE(h_->box.shown.empty()) << "going offline says nothing";

    h_->Tick();
    EXPECT_FALSE(second.Online) << "it stays offline until connected again";

    // With its agent still gone, connecting again fails and says so.
    ConnectToServer(*env_, kSecond);
    ASSERT_EQ(h_->box.Texts().size(), 1u);
    // rfind with position 0 is a test for a prefix: it yields 0 only if the text starts this way,
    // whatever follows.
    EXPECT_EQ(
        h_->box.Texts()[0].rfind(kDaemonSecond + ": the agent cannot be reached (Connection refused)", 0), 0u)
        << h_->box.Texts()[0];
    EXPECT_FALSE(second.Online);
    EXPECT_EQ(Overlays(second, list_), kMarkedOffline);
    // Emptied so that the check after the next attempt sees only that attempt's messages.
    h_->box.shown.clear();

    std::string why;
    ASSERT_TRUE(StartAgent(&why)) << why;
    ConnectToServer(*env_, kSecond);
    EXPECT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
    // ConnectToServer puts the computer online by itself, before any tick; the users come back
    // only with the ticks that follow.
    EXPECT_TRUE(second.Online);
    EXPECT_EQ(Overlays(second, list_), kMarkedOnline);
    ASSERT_TRUE(TickUntil([&] { return !Users(second).empty(); })) << ReadFile(agentLog_);
    EXPECT_EQ(Users(second), std::vector<std::string>{std::string(kSecondIp) + " smbbob"});
    // Bob's unbroken session is reported again by the restarted agent and counts as a new
    // connection: 1 former entry before, 2 now. CurrentUserCount is alice plus bob, again 2.
    EXPECT_EQ(second.FormerNode->Count(), 2u) << "the new connection is remembered beside the old one";
    EXPECT_EQ(h_->model.CurrentUserCount(), 2);
    EXPECT_EQ(SharesOf(kSecond).size(), 4u);
}

TEST_F(ComputersThroughAgent, DeletedComputerLeavesEverythingAndClosesItsAgentConnection) {
    AddBoth();
    ASSERT_FALSE(HasFatalFailure());
    ReachAgent();
    ASSERT_FALSE(HasFatalFailure());
    auto alice = Connect(*local_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect(*second_, kSecondIp, "docs", kBob.name, kBob.password);
    ServerNodeT& local = *Local();
    ServerNodeT& second = *Second();
    ASSERT_TRUE(TickUntil([&] { return !Users(local).empty() && !Users(second).empty(); }));
    ConnectionModel& model = h_->model;
    ASSERT_EQ(model.CurrentUserCount(), 2);
    ASSERT_EQ(model.FormerUserCount, 2);
    // Worked out before the deletion, while the subtree can still be measured: the whole tree less
    // the second computer's entry and all below it must be exactly what remains.
    const std::size_t currentNodes = model.TreeViewCurrent.NodeCount() - SubtreeSize(*second.CurrentNode);
    const std::size_t formerNodes = model.TreeViewFormer.NodeCount() - SubtreeSize(*second.FormerNode);
    // The log may already hold such lines from probes and earlier tests, so only an increase over
    // this number proves anything.
    const std::size_t disconnectsBefore = Occurrences(ReadFile(agentLog_), " disconnected: ");
    // With the former connections page showing, the deletion has to refresh that page's count in
    // the status panel, which is checked below.
    h_->view.page = Page::FormerConnections;

    // The `second` reference must not be used after this call; the checks go through Second() and
    // Local() again.
    DeleteServer(*env_, kSecond);
    EXPECT_EQ(Second(), nullptr);
    EXPECT_EQ(list_.rows, (std::vector<ServerListRow>{{"", image::kComputer, image::kOverlayNone}}));
    EXPECT_EQ(model.CurrentUserCount(), 1);
    EXPECT_EQ(model.FormerUserCount, 1);
    EXPECT_EQ(h_->view.statusPanels[1].back(), "Number of former users: 1");
    EXPECT_EQ(model.TreeViewCurrent.Roots().size(), 1u);
    EXPECT_EQ(model.TreeViewFormer.Roots().size(), 1u);
    EXPECT_EQ(model.TreeViewCurrent.NodeCount(), currentNodes);
    EXPECT_EQ(model.TreeViewFormer.NodeCount(), formerNodes);
    // The agent is a separate process and logs the closed connection in its own time, so the log
    // is polled for up to 10 seconds.
    EXPECT_TRUE(WaitUntil(
        [&] { return Occurrences(ReadFile(agentLog_), " disconnected: ") > disconnectsBefore; }, 10s))
        << "released with its computer, the agent connection was closed:\n"
        << ReadFile(agentLog_);

    h_->clock.AdvanceSeconds(1);
    // A tick after the deletion shows that polling carries on for the local computer without the
    // removed one.
    h_->Tick();
    EXPECT_EQ(Users(*Local()), std::vector<std::string>{"127.0.0.2 smbalice"});
    EXPECT_EQ(model.CurrentUserCount(), 1);
    EXPECT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
}

// A refused IPC$ password: what the "Password" dialog is given decides where the computer ends up.
struct PasswordCase {
    const char* name;
    // Handed out in order, one for each time the dialog is asked: whether it was confirmed, the
    // password and its repetition.
    std::vector<PasswordEntry> answers;
    // The texts of all message boxes, in the order shown.
    std::vector<std::string> boxes;
    int asked;
    // What the node keeps afterwards, whether or not the computer got online.
    std::string storedPassword;
    bool online;
};

// Takes over the whole fixture, daemons included, and adds only the parameter.
class RefusedPassword : public ComputersThroughAgent, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(RefusedPassword, AsksUntilCancelledOrEqualEntries) {
    const PasswordCase& c = GetParam();
    prompt_.answers.assign(c.answers.begin(), c.answers.end());
    // The result is Added even though the password is refused: the computer stays in the list, and
    // the dialog only decides its password and whether it is online.
    ASSERT_EQ(AddServer(*env_, kSecond, "wrong", "wrong"), AddServerResult::Added);
    ServerNodeT& second = *Second();
    EXPECT_EQ(h_->box.Texts(), c.boxes);
    EXPECT_EQ(prompt_.asked, c.asked);
    EXPECT_EQ(second.Password, c.storedPassword);
    EXPECT_EQ(second.Online, c.online);
    EXPECT_EQ(Overlays(second, list_), c.online ? kMarkedOnline : kMarkedOffline);

    // Two ticks because an online computer needs both to reach its agent, as in ReachAgent. The
    // offline one gets the same two, to show that they change nothing.
    h_->Tick();
    h_->Tick();
    EXPECT_EQ(second.Online, c.online);
    if (c.online) {
        EXPECT_NE(second.Server->AgentStream, nullptr) << "the new password let it go on to its agent";
        EXPECT_EQ(SharesOf(kSecond).size(), 4u);
    } else {
        EXPECT_EQ(second.Server->AgentStream, nullptr) << "an offline computer is not polled";
        EXPECT_FALSE(second.Server->ViaAgent);
    }
}

// In the first case "wrong" is refused (box 1), "first" and "other" differ (box 2), and the second
// dialog is cancelled: asked is 2, and "typed" is stored although it was cancelled. In the second
// case one box and one dialog suffice. The table uses kInvalidSecond, which must stay defined
// above it, since globals in a file are initialised in order of definition.
const PasswordCase kPasswordCases[] = {
    {"MismatchThenCancel",
     {{true, "first", "other"}, {false, "typed", ""}},
     {kInvalidSecond, "Passwords do not match"},
     2,
     "typed",
     false},
    {"RightPassword", {{true, kAlice.password, kAlice.password}}, {kInvalidSecond}, 1, kAlice.password, true},
};

// GoogleTest puts this into the test's name, so each case needs a unique name made of letters,
// digits or underscores.
std::string CaseName(const ::testing::TestParamInfo<PasswordCase>& tested) {
    return tested.param.name;
}

INSTANTIATE_TEST_SUITE_P(ComputersThroughAgent, RefusedPassword, ::testing::ValuesIn(kPasswordCases),
                         CaseName);

}  // namespace
}  // namespace vantry::test
