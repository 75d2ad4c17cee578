// The disconnection rules against real Samba sessions: real clients see the disconnection and the
// history records it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "core/Server.h"
#include "platform/RunningPrograms.h"
#include "policy/IPFilter.h"
#include "policy/Kick.h"
#include "policy/KickList.h"
#include "policy/ProgramTrigger.h"
#include "support/SambaTickTest.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

// Puts a disconnection engine on top of the shared Samba fixture and hooks it into the refresh
// cycle, so that a tick also applies the rules. The engine is built once with settings_ and list_,
// yet tests change both afterwards and expect the next tick to follow the new values.
class KickSamba : public SambaTickTest {
  protected:
    void SetUp() override {
        SambaTickTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before h_ is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // With both limits at 0 neither the idle rule nor the maximum rule disconnects anyone; a
        // test that wants one sets its limit later.
        settings_.Idle = 0;
        settings_.MaxNumber = 0;
        engine_ = std::make_unique<TKickEngine>(KickEnv{h_->model, h_->view, h_->box, h_->clock, log_},
                                                settings_, &list_);
        // Starting with nobody to disconnect lets a test connect its clients first and choose the
        // rule afterwards.
        engine_->SetDisconnectMode(DisconnectMode::KickNobody);
        // The hook looks up engine_ at each call, so no tick may run after TearDown has reset it.
        h_->cycle.ApplyDisconnectRules = [this] { engine_->ApplyDisconnectRules(); };
        h_->Tick();  // an empty first poll
    }
    void TearDown() override {
        // The engine works on the harness's model, view, box and clock, so it goes before the base
        // class takes its own state down.
        engine_.reset();
        SambaTickTest::TearDown();
    }
    // Gives the history record behind a child node, or null while no child has that text, so a
    // TickUntil condition can poll with it.
    TTreeNodeCustom* FormerChild(TreeNode& parent, const std::string& text) {
        TreeNode* n = Child(parent, text);
        return n ? n->Data() : nullptr;
    }
    // The main log says once who was disconnected from what, and by which rule.
    void ExpectRuleLine(const std::string& client, const std::string& account, const std::string& share,
                        const std::string& rule) {
        std::vector<std::string> lines;
        for (const std::string& line : log_.lines) {
            if (line.rfind("Disconnected " + client + " ", 0) == 0)
                lines.push_back(line);
        }
        // Exactly one line is required, so a rule that logs the same client again on a later tick
        // fails here. The assertion also guards lines[0] below.
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(log_.lines);
        // The start and the end of the line are checked separately, which leaves the text after
        // "address " open.
        EXPECT_EQ(lines[0].rfind("Disconnected " + client + " (account " + account + ", address ", 0), 0u)
            << lines[0];
        const std::string tail = ") from " + share + " on this computer, rule: " + rule;
        // The min keeps the start offset from wrapping below zero. A line of 100 characters with a
        // tail of 60 is compared from offset 40; a line of 40 is compared whole from offset 0 and
        // simply fails.
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), tail.size())), tail)
            << lines[0];
    }

    KickSettings settings_;
    TKickList list_;
    std::unique_ptr<TKickEngine> engine_;
};

TEST_F(KickSamba, KickAllDisconnectsARealSessionInTheTickThatSeesItAndTheHistorySaysKicked) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_GE(alice->OpenFile("readme.txt"), 0) << alice->Output();
    // The mode is set before any tick has seen alice, so listing her and disconnecting her have to
    // happen in the same tick.
    engine_->SetDisconnectMode(DisconnectMode::KickAll);
    // The tick that first lists the user and its file also disconnects it.
    ASSERT_TRUE(TickUntil([&] {
        UserNodeT* u = User("127.0.0.2");
        ShareNodeT* s = ShareOf("127.0.0.2", "docs");
        return u != nullptr && s != nullptr && s->Files != nullptr;
    }));
    // The user is still in the current list here although already marked; a later tick, which
    // finds the connection gone, removes it.
    EXPECT_EQ(User("127.0.0.2")->User->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();

    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") == nullptr; }));
    // The former tree keeps the user after the current one has dropped it, and the kick must be
    // recorded at all three levels: user, share and open file.
    TreeNode* former = Child(*local_->FormerNode, "127.0.0.2");
    ASSERT_NE(former, nullptr);
    EXPECT_EQ(former->Data()->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_NE(former->Data()->ExitTime, 0);
    TreeNode* docs = Child(*former, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->Data()->ExitStatus, ConnectionStatus::Kicked);
    ASSERT_EQ(docs->Count(), 1u);
    EXPECT_EQ(docs->Children()[0]->Data()->ExitStatus, ConnectionStatus::Kicked);
    ExpectRuleLine("127.0.0.2", kAlice.name, "docs", "mode Disconnect All");
    ExpectNoDiagnosticStop();
}

TEST_F(KickSamba, ListModeDisconnectsOnlyTheListedAddress) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    // Both clients are let in while the mode still disconnects nobody, so the list is the only
    // thing that can tell them apart later.
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") && User("127.0.0.3"); }));
    // What the address resolution stores for each client, and the list entry it updates.
    User("127.0.0.2")->User->IP = "127.0.0.2";
    User("127.0.0.3")->User->IP = "127.0.0.3";
    // The entry starts with a name and no address. The update below finds it although the name is
    // written in lower case, and the address it stores is what the rule matches and the log line
    // names.
    list_.Entries = {{"BOB-PC", kNoAddressGiven}};
    list_.UpdateKickListAddress("bob-pc", "127.0.0.3");
    engine_->SetDisconnectMode(DisconnectMode::KickList);

    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.3") == nullptr; }));
    EXPECT_TRUE(bob->WaitForDisconnection()) << bob->Output();
    EXPECT_NE(User("127.0.0.2"), nullptr);
    EXPECT_FALSE(alice->SawDisconnection());
    // One more tick gives the rule another chance at alice before her connection is shown to still
    // answer.
    h_->Tick();
    EXPECT_TRUE(alice->Command("ls", "blocks")) << alice->Output();
    ExpectRuleLine("127.0.0.3", kBob.name, "docs", "address 127.0.0.3 is on the disconnect list");
}

TEST_F(KickSamba, IdleLimitAndByHandDisconnectARealSessionEachNamingItsRule) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") && User("127.0.0.3"); }));
    // By hand: the selected user, whatever the rules say.
    h_->view.page = Page::CurrentConnections;
    // The button acts on the selection in the visible page, so the page and the node are both set
    // before the click.
    h_->model.TreeViewCurrent.Select(User("127.0.0.3")->CurrentNode);
    h_->cycle.RunGuarded([this] { engine_->KickButtonClick(); });
    EXPECT_TRUE(bob->WaitForDisconnection()) << bob->Output();
    ExpectRuleLine("127.0.0.3", kBob.name, "docs", "disconnected by hand");

    settings_.Idle = 1;
    // Idle counts minutes: a limit of 1 is 60 seconds, and 61 seconds on the harness clock exceed
    // it without any real waiting.
    h_->clock.AdvanceSeconds(61);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") == nullptr; }));
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();
    ExpectRuleLine("127.0.0.2", kAlice.name, "docs", "idle for more than 1 minute");
    ExpectNoDiagnosticStop();
}

TEST_F(KickSamba, MaximumRuleDisconnectsTheNewestOfThreeClients) {
    auto a = Connect("127.0.0.2", "public");
    // Each client is seen by a tick before the next one connects, which fixes the order of arrival
    // that the maximum rule depends on.
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    auto b = Connect("127.0.0.3", "public");
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.3") != nullptr; }));
    // Two users are already present, so a maximum of 2 is met but not exceeded; the third client
    // makes it 3 and is the one to go.
    settings_.MaxNumber = 2;
    auto c = Connect("127.0.0.4", "public");
    // The former tree is polled because a node there stays after the user has left, so the arrival
    // cannot be missed between ticks.
    ASSERT_TRUE(TickUntil([&] { return FormerChild(*local_->FormerNode, "127.0.0.4") != nullptr; }));
    EXPECT_TRUE(c->WaitForDisconnection()) << c->Output();
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.4") == nullptr; }));
    EXPECT_EQ(FormerChild(*local_->FormerNode, "127.0.0.4")->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_NE(User("127.0.0.2"), nullptr);
    EXPECT_NE(User("127.0.0.3"), nullptr);
    EXPECT_FALSE(a->SawDisconnection());
    EXPECT_FALSE(b->SawDisconnection());
    EXPECT_EQ(h_->model.CurrentUserCount(), 2);
    // The clients gave no credentials, so Samba reports the guest account "nobody".
    ExpectRuleLine("127.0.0.4", "nobody", "public", "more than 2 users at once (maximum)");
}

TEST_F(KickSamba, IpFilterDisconnectsAMatchingClientInModeOff) {
    TIPFilterList filter;
    // The first pattern matches neither client and the second matches bob alone, so alice shows
    // that an active filter spares the others.
    filter.Patterns = {"10.*", "127.0.0.3"};
    engine_->IPFilter = &filter;
    settings_.IPFilter = true;
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    User("127.0.0.2")->User->IP = "127.0.0.2";  // what the address resolution stores
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.3") != nullptr; }));
    // Before its address is known ("Not known yet") no pattern of the list matches it.
    EXPECT_FALSE(bob->SawDisconnection());
    User("127.0.0.3")->User->IP = "127.0.0.3";
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.3") == nullptr; }));
    EXPECT_TRUE(bob->WaitForDisconnection()) << bob->Output();
    EXPECT_EQ(FormerChild(*local_->FormerNode, "127.0.0.3")->ExitStatus, ConnectionStatus::Kicked);
    // The filter has disconnected bob without touching the mode, which is still the one SetUp
    // chose.
    EXPECT_EQ(engine_->Mode(), DisconnectMode::KickNobody);
    h_->Tick();
    EXPECT_TRUE(alice->Command("ls", "blocks")) << alice->Output();
    EXPECT_FALSE(alice->SawDisconnection());
    ExpectRuleLine("127.0.0.3", kBob.name, "docs", "address 127.0.0.3 matches the IP filter");
    ExpectNoDiagnosticStop();
}

// A real program started from a listed path: everybody is thrown off in the tick that sees it,
// and the mode in force before comes back once it has ended.
TEST_F(KickSamba, AListedProgramRunningForcesDisconnectAllAndTheOldModeReturnsAfterIt) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vantry-listed-XXXXXX";
    // mkdtemp writes the generated name into its argument, so the template is a writable array and
    // not a string literal.
    const std::string dir = ::mkdtemp(tmpl);
    const std::string program = dir + "/listed-tool";
    // A private copy has a path of its own, so no other sleep running on the machine can count as
    // the listed program.
    fs::copy_file("/bin/sleep", program);
    ProcRunningPrograms listing;
    ASSERT_TRUE(listing.Available());
    TProgramList list;
    list.Add(program, h_->box);
    TProgramTrigger trigger(*engine_, list, listing);
    engine_->ProgramTrigger = &trigger;
    settings_.Quake = true;
    // The disconnect list is empty, so this mode throws nobody off, yet it differs from both the
    // fixture's mode and the forced one. Its return at the end therefore cannot be mistaken for a
    // default.
    engine_->SetDisconnectMode(DisconnectMode::KickList);

    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    // The program is listed but not yet running, and that alone must change neither the mode nor
    // the connection.
    h_->Tick();
    EXPECT_FALSE(alice->SawDisconnection());
    EXPECT_EQ(engine_->Mode(), DisconnectMode::KickList);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child either becomes the listed program or leaves through _exit, so it never runs on
    // into the test or its cleanup.
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The tick that sees the program also disconnects the client.
    ASSERT_TRUE(TickUntil([&] { return engine_->Mode() == DisconnectMode::KickAll; }));
    EXPECT_EQ(User("127.0.0.2")->User->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();
    EXPECT_EQ(trigger.ModeBeforePrograms, DisconnectMode::KickList);
    std::string upper = program;
    // The log line names the program in upper case. The cast to unsigned char is needed because
    // toupper is undefined for negative char values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ExpectRuleLine("127.0.0.2", kAlice.name, "docs", "listed program " + upper + " is running");

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // The child has been reaped by now, so not even a zombie is left in the process list and a
    // single tick must restore the mode.
    h_->Tick();
    EXPECT_EQ(engine_->Mode(), DisconnectMode::KickList);
    EXPECT_TRUE(trigger.RunningListedPrograms.empty());
    // The trigger is a local of this test while the engine lives until TearDown, so the pointer is
    // cleared before the trigger goes.
    engine_->ProgramTrigger = nullptr;
    fs::remove_all(dir);
    ExpectNoDiagnosticStop();
}

}  // namespace
}  // namespace vantry::test
