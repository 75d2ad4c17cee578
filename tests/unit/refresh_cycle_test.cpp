// Ticks against a scripted source: what each listing turns into on the model and the views.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/Server.h"
#include "netinfo/ListingSnapshot.h"
#include "platform/AgentStream.h"
#include "support/FakeNetSource.h"
#include "support/GatedSource.h"
#include "support/TableAgent.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

// Drives whole ticks of the refresh cycle against a scripted source and checks what comes out:
// user, share and file records, tree nodes, alerts, captions, log lines and error boxes. A test
// usually scripts shares and connections, adds a computer, ticks, then changes the script or the
// clock and ticks again, so what one tick left behind is the starting state of the next. Later
// tests put a gate between harness and source to hold a read open while ticks go on, or exercise
// the listing snapshot without a harness. Expectations on call counts and times rely on the source
// and clock changing only where the test changes them.
class RefreshCycleTest : public ::testing::Test {
  protected:
    RefreshCycleTest() {
        // Only docs has a path, so only its connections lead to a file listing. The third argument
        // is the share type: 1 ends up with the print image, and 3 is the one left out unless
        // LogIPC is set.
        src.AddShare("docs", "/srv/docs");
        src.AddShare("lp", "", 1);
        src.AddShare("IPC$", "", 3);
    }

    // Needs a computer in the former tree, because First() is dereferenced unchecked. Call it
    // after AddComputer.
    TreeNode& Computer() { return *h.model.TreeViewFormer.First(); }
    // Looks at direct children only, compares the text exactly and gives the first match, or
    // nullptr when there is none. Grandchildren need a second call, as with the share below an
    // ended user.
    TreeNode* FormerChild(TreeNode& parent, const std::string& text) {
        for (auto& c : parent.Children()) {
            if (c->Text() == text)
                return c.get();
        }
        return nullptr;
    }
    // Finds the user through the former tree, which still holds it after local.Users has dropped
    // it. The result is nullptr when there is no such node or when its data is not a TUser.
    TUser* FormerUser(const std::string& key) {
        TreeNode* n = FormerChild(Computer(), key);
        return n ? dynamic_cast<TUser*>(n->Data()) : nullptr;
    }

    // Declared before the harness, which is built from it. Members are destroyed in reverse order,
    // so the source is still there while the harness goes down.
    FakeNetSource src;
    TickHarness h{src};
};

TEST_F(RefreshCycleTest, NewUserGetsObjectsNodesCountsAndAlerts) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "10.0.0.7", "alice");
    h.Tick();

    // Users are keyed by the client text of the connection entry, here an address, and not by the
    // account name.
    UserNodeT* rec = FindUserNode(local.Users, "10.0.0.7");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->User->UserName, "alice");
    // The harness got no worker factory, so no lookup runs and the address stays pending while the
    // user is connected.
    EXPECT_EQ(rec->User->IP, kNotKnownYet);
    // Both trees point at one and the same TUser, so a change to it shows in both.
    EXPECT_EQ(rec->CurrentNode->Data(), rec->FormerNode->Data());
    EXPECT_EQ(rec->CurrentNode->ImageIndex, image::kUser);
    ShareNodeT* share = FindShareNode(rec->Shares, "docs");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->FormerNode->ImageIndex, image::kDiskShare);
    EXPECT_TRUE(rec->FormerNode->Expanded) << "the former share node is made visible";
    EXPECT_EQ(h.model.CurrentUserCount(), 1);
    EXPECT_EQ(h.model.FormerUserCount, 1);
    EXPECT_EQ(h.sound.calls.size(), 1u);
    EXPECT_EQ(h.view.popUps, 1);
    // The icon is written once, to true, when the first user appears.
    EXPECT_EQ(h.view.icons, (std::vector<bool>{true}));
}

TEST_F(RefreshCycleTest, FirstPollMarksProgramStartedLaterTicksLoggedOn) {
    h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    // PC2 connects in the same way as PC1 but is first seen by the second tick, and that alone
    // decides its EnterStatus.
    src.Connect("docs", "PC2", "bob");
    h.Tick();
    EXPECT_EQ(FormerUser("PC1")->EnterStatus, ConnectionStatus::ProgramStarted);
    EXPECT_EQ(FormerUser("PC2")->EnterStatus, ConnectionStatus::LoggedOn);
    EXPECT_FALSE(h.cycle.FirstPoll);
}

TEST_F(RefreshCycleTest, SecondShareOfKnownUserRaisesNoAlertButCountsAsActivity) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    UserNodeT* rec = FindUserNode(local.Users, "PC1");
    const TimeStamp before = rec->User->LastActivity;
    // The clock has to move between the ticks, otherwise LastActivity would be set to the value it
    // already had and the comparison below would fail.
    h.clock.AdvanceSeconds(30);
    src.Connect("lp", "PC1", "alice");
    h.Tick();

    ShareNodeT* lp = FindShareNode(rec->Shares, "lp");
    ASSERT_NE(lp, nullptr);
    EXPECT_FALSE(lp->Share->IsDiskShare);
    EXPECT_EQ(lp->CurrentNode->ImageIndex, image::kPrintShare);
    EXPECT_GT(rec->User->LastActivity, before);
    EXPECT_EQ(h.sound.calls.size(), 1u) << "only the first share of a new user alerts";
    EXPECT_EQ(h.view.popUps, 1);
    EXPECT_EQ(h.model.CurrentUserCount(), 1);
    // One user node with two share nodes below it: a second share extends the known user, which is
    // why the user count stays at 1.
    EXPECT_EQ(rec->CurrentNode->Count(), 2u);
}

TEST_F(RefreshCycleTest, AlertsFollowTheirOptions) {
    // Both options are switched off before the tick that finds the user, since alerts are raised
    // during that tick.
    h.settings.Siren = false;
    h.settings.PopUp = false;
    h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    EXPECT_TRUE(h.sound.calls.empty());
    EXPECT_EQ(h.view.popUps, 0);
}

TEST_F(RefreshCycleTest, IpcShareIsListedOnlyWhenLogged) {
    for (bool logIpc : {false, true}) {
        // A source and harness of its own for each pass, so the call counts start at zero and the
        // fixture's shares play no part.
        FakeNetSource s;
        s.AddShare("IPC$", "", 3);
        s.Connect("IPC$", "PC9", "eve");
        TickHarness t(s);
        t.settings.LogIPC = logIpc;
        ServerNodeT& local = t.AddComputer();
        t.Tick();
        UserNodeT* rec = FindUserNode(local.Users, "PC9");
        EXPECT_EQ(rec != nullptr, logIpc);
        // Without LogIPC the share is passed over before its connections are opened, so neither
        // the opening nor the release is recorded. With it there is exactly one of each.
        EXPECT_EQ(s.CallCount("ConnectionsInit IPC$"), logIpc ? 1 : 0);
        EXPECT_EQ(s.CallCount("ConnectionsExit"), logIpc ? 1 : 0) << "no release for a share never opened";
        if (rec) {
            EXPECT_NE(FindShareNode(rec->Shares, "IPC$"), nullptr);
        }
    }
}

TEST_F(RefreshCycleTest, KeysDifferingInCaseAreDifferentUsers) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    // Same account, same share, and a client name that differs only in case. A lookup that ignored
    // case would merge them and count 1 instead of 2.
    src.Connect("docs", "pc1", "alice");
    h.Tick();
    EXPECT_NE(FindUserNode(local.Users, "PC1"), nullptr);
    EXPECT_NE(FindUserNode(local.Users, "pc1"), nullptr);
    EXPECT_EQ(h.model.CurrentUserCount(), 2);
}

TEST_F(RefreshCycleTest, UserThatLeavesEndsButStaysInHistory) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    src.OpenFile("/srv/docs/a.txt", "alice");
    h.Tick();
    // Moves the clock so that the exit time belongs to the second tick and cannot be mistaken for
    // the time of entry.
    h.clock.AdvanceSeconds(60);
    src.Disconnect("PC1");
    src.CloseFile("/srv/docs/a.txt");
    h.Tick();

    EXPECT_EQ(FindUserNode(local.Users, "PC1"), nullptr);
    EXPECT_EQ(local.CurrentNode->Count(), 0u);
    // The record has left local.Users and the current tree, so the user can now be reached only
    // through the former tree.
    TUser* user = FormerUser("PC1");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->ExitTime, h.clock.Now());
    EXPECT_EQ(user->ExitStatus, ConnectionStatus::LoggedOff);
    // An address still pending when the user ends is settled as not known, since nothing will
    // deliver it any more.
    EXPECT_EQ(user->IP, kNotKnown);
    EXPECT_EQ(user->HostName, kNotKnown);
    // Ending goes down the whole branch: the share below the user and the file below the share get
    // the same exit time as the user, all within one tick.
    TreeNode* share = FormerChild(*FormerChild(Computer(), "PC1"), "docs");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->Data()->ExitTime, h.clock.Now());
    ASSERT_EQ(share->Count(), 1u);
    EXPECT_EQ(share->Children()[0]->Data()->ExitTime, h.clock.Now());
    EXPECT_EQ(h.model.CurrentUserCount(), 0);
    EXPECT_EQ(h.model.FormerUserCount, 1);
    // The icon goes back to false when the last current user has gone.
    EXPECT_EQ(h.view.icons, (std::vector<bool>{true, false}));
}

TEST_F(RefreshCycleTest, OfflineComputerEndsItsUsersInThatTickAndIsNotPolledAgain) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    // An opening call answers with the number of entries, or with a negative error code. The
    // result table further down lists -53 from SharesInit as one that takes the computer offline.
    src.Local().sharesInit = -53;
    h.Tick();
    EXPECT_FALSE(local.Online);
    EXPECT_EQ(local.CurrentNode->OverlayIndex, image::kOverlayOffline);
    EXPECT_EQ(local.FormerNode->OverlayIndex, image::kOverlayOffline);
    EXPECT_EQ(FormerUser("PC1")->ExitStatus, ConnectionStatus::LoggedOff);
    EXPECT_NE(FormerUser("PC1")->ExitTime, 0);
    // Taken after the tick that went offline, so an unchanged count proves that the next tick left
    // the computer out.
    const int polls = src.CallCount("SharesInit");
    h.Tick();
    EXPECT_EQ(src.CallCount("SharesInit"), polls);
}

TEST_F(RefreshCycleTest, NewestComputerIsPolledFirst) {
    src.AddShare("x", "/x", 0, "\\\\B");
    h.AddComputer();
    h.AddComputer("\\\\B");
    h.Tick();
    ASSERT_GE(src.calls.size(), 1u);
    // The local computer was added first and B second, yet B's call is the first one recorded.
    EXPECT_EQ(src.calls.front(), "SharesInit \\\\B");
}

// Results of the opening operations and of the releases.
struct ResultCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and made
    // only of letters, digits and underscores.
    const char* name;
    // Which call of the source answers with value; the others behave as scripted.
    enum Op { Shares, Connections, Files, SharesExit, ConnectionsExit, FilesExit } op;
    int value;
    // What the tick makes of the answer: the computer goes offline, nothing visible changes, it is
    // switched to its agent, or an error box is shown and the program ends.
    enum Effect { Offline, Nothing, ToAgent, Stop } effect;
    // The exact text of the error box. It is compared only for Stop, so the other rows leave it
    // empty.
    const char* stopText;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultTableTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultTableTest, ActsAsTheTableSays) {
    const ResultCase& c = GetParam();
    FakeNetSource src;
    // One share with a path, one client on it and one open file are the least that makes a tick
    // reach all six operations: the files are asked for only after a connection was found on a
    // share with a path.
    src.AddShare("docs", "/srv/docs");
    src.Connect("docs", "PC1", "alice");
    src.OpenFile("/srv/docs/f", "alice");
    FakeComputer& local = src.Local();
    switch (c.op) {
        case ResultCase::Shares:
            local.sharesInit = c.value;
            break;
        case ResultCase::Connections:
            // This answer is set per share, while the other five hold for the whole computer.
            local.connectionsInit["docs"] = c.value;
            break;
        case ResultCase::Files:
            local.filesInit = c.value;
            break;
        case ResultCase::SharesExit:
            local.sharesExit = c.value;
            break;
        case ResultCase::ConnectionsExit:
            local.connectionsExit = c.value;
            break;
        case ResultCase::FilesExit:
            local.filesExit = c.value;
            break;
    }
    TickHarness h(src);
    ServerNodeT& node = h.AddComputer();
    bool timerStoppedFirst = false;
    // Runs while the box is up and notes whether the timer had already stopped. After the tick
    // both have happened and their order could no longer be told.
    h.box.whileShown = [&] { timerStoppedFirst = h.app.timerStopped; };
    h.Tick();

    // Checked for each row and not only for the matching effect, so a row marked Nothing also
    // proves that the computer stayed online and was not moved to the agent.
    EXPECT_EQ(!node.Online, c.effect == ResultCase::Offline);
    EXPECT_EQ(node.Server->ViaAgent, c.effect == ResultCase::ToAgent);
    if (c.effect == ResultCase::Stop) {
        ASSERT_EQ(h.box.shown.size(), 1u);
        EXPECT_EQ(h.box.shown[0].first, BoxKind::Error);
        EXPECT_EQ(h.box.shown[0].second, c.stopText);
        EXPECT_TRUE(timerStoppedFirst) << "the timer stops before the box is shown";
        EXPECT_TRUE(h.app.terminated);
    } else {
        EXPECT_TRUE(h.box.shown.empty());
        EXPECT_FALSE(h.app.terminated);
    }
    if (c.op == ResultCase::Files && c.effect == ResultCase::Nothing) {
        EXPECT_EQ(h.cycle.OpenFileCount, 0) << "a refused file listing adds nothing";
    }
}

// The meaning of a code depends on the operation. -5 takes the computer offline from SharesInit
// and ConnectionsInit but is ignored from FilesInit, and -53 is offline for SharesInit yet stops
// the program from ConnectionsInit. The Stop texts for SharesInit and ConnectionsInit carry the
// code, those for FilesInit and the releases do not. -1237 leaves the computer as it is for all
// three openings.
INSTANTIATE_TEST_SUITE_P(
    Results, ResultTableTest,
    ::testing::Values(
        ResultCase{"SharesAccessDenied", ResultCase::Shares, -5, ResultCase::Offline, ""},
        ResultCase{"SharesBadPath", ResultCase::Shares, -53, ResultCase::Offline, ""},
        ResultCase{"SharesNetAccessDenied", ResultCase::Shares, -65, ResultCase::Offline, ""},
        ResultCase{"SharesInvalidComputer", ResultCase::Shares, -2351, ResultCase::Offline, ""},
        ResultCase{"SharesServiceNotStarted", ResultCase::Shares, -2114, ResultCase::Nothing, ""},
        ResultCase{"SharesNetError", ResultCase::Shares, -2214, ResultCase::Nothing, ""},
        ResultCase{"SharesInvalidLevel", ResultCase::Shares, -124, ResultCase::ToAgent, ""},
        ResultCase{"SharesFailed", ResultCase::Shares, -1, ResultCase::Stop, "Debug: SharesInit -1"},
        ResultCase{"SharesOther", ResultCase::Shares, -87, ResultCase::Stop, "Debug: SharesInit -87"},
        ResultCase{"SharesRetry", ResultCase::Shares, -1237, ResultCase::Nothing, ""},
        ResultCase{"ConnRetry", ResultCase::Connections, -1237, ResultCase::Nothing, ""},
        ResultCase{"FilesRetry", ResultCase::Files, -1237, ResultCase::Nothing, ""},
        ResultCase{"ConnAccessDenied", ResultCase::Connections, -5, ResultCase::Offline, ""},
        ResultCase{"ConnShareNotFound", ResultCase::Connections, -2310, ResultCase::Nothing, ""},
        ResultCase{"ConnOther", ResultCase::Connections, -53, ResultCase::Stop, "Debug: ConnectionsInit -53"},
        ResultCase{"FilesFailed", ResultCase::Files, -1, ResultCase::Stop, "Debug: FilesInit"},
        ResultCase{"FilesAccessDenied", ResultCase::Files, -5, ResultCase::Nothing, ""},
        ResultCase{"SharesExitFailed", ResultCase::SharesExit, -1, ResultCase::Stop, "Debug: SharesExit"},
        ResultCase{"ConnExitFailed", ResultCase::ConnectionsExit, -1, ResultCase::Stop,
                   "Debug: ConnectionsExit"},
        ResultCase{"FilesExitFailed", ResultCase::FilesExit, -1, ResultCase::Stop, "Debug: FilesExit"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RefreshCycleTest, ExpectedEmptyListingsEndWhatWasThere) {
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    // This code counts as a valid answer with no shares in it. The computer stays online and its
    // users end, unlike with -1237, which says nothing about who is still there.
    src.Local().sharesInit = -2114;
    h.Tick();
    EXPECT_TRUE(local.Online);
    EXPECT_EQ(FindUserNode(local.Users, "PC1"), nullptr);
    EXPECT_NE(FormerUser("PC1")->ExitTime, 0);
}

// A listing that answers "try again" (a tool that hung or printed garbage) is a skipped tick for
// that computer: nothing of it ends, nothing stops, and the log says so once each way.
TEST_F(RefreshCycleTest, ListingToTryAgainKeepsTheComputerAsItWas) {
    enum Op { Shares, Connections, Files };
    for (Op op : {Shares, Connections, Files}) {
        SCOPED_TRACE(op);
        FakeNetSource source;
        source.AddShare("docs", "/srv/docs");
        // A second share lets the Connections pass fail for public alone while docs still answers,
        // which gives a listing that is only partly good.
        source.AddShare("public", "/srv/public");
        source.Connect("docs", "PC1", "alice");
        source.Connect("public", "PC1", "alice");
        source.OpenFile("/srv/docs/f.txt", "alice");
        TickHarness t(source);
        FakeLog log;
        t.cycle.Log = &log;
        ServerNodeT& local = t.AddComputer();
        t.Tick();
        ASSERT_NE(FindUserNode(local.Users, "PC1"), nullptr);
        // Kept to show later that the record is the same object and was not ended and made anew.
        // It stays usable after the user ends, because the history keeps it.
        TUser* user = FindUserNode(local.Users, "PC1")->User;
        ASSERT_EQ(t.cycle.OpenFileCount, 1);

        // Meanwhile the client left; the failed listings cannot tell, so nothing ends yet.
        source.Disconnect("PC1");
        // The reason reported by the source; it is expected word for word inside the brackets of
        // the first log line.
        source.lastProblem = "smbstatus gave no answer within 5000 ms.";
        switch (op) {
            case Shares:
                source.Local().sharesInit = -1237;
                break;
            case Connections:
                source.Local().connectionsInit["public"] = -1237;
                break;
            case Files:
                source.Local().filesInit = -1237;
                break;
        }
        // Disconnect took PC1 off both shares and only docs comes back. In the Files pass this
        // connection is what makes the tick ask for files at all, and public is then read without
        // trouble and without PC1. It must still be kept, because one failed listing discards the
        // whole poll of that computer.
        if (op != Shares)
            source.Connect("docs", "PC1", "alice");  // a partial listing that still sees the client
        // Three failing ticks in a row: the log must stay at one line, the file count must stay at
        // 1 and not grow with each tick, and the number returns in the "3 skipped refreshes"
        // message.
        for (int tick = 0; tick < 3; ++tick) {
            t.clock.AdvanceSeconds(1);
            t.Tick();
            UserNodeT* rec = FindUserNode(local.Users, "PC1");
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(rec->User, user);
            EXPECT_NE(FindShareNode(rec->Shares, "public"), nullptr);
            ASSERT_NE(FindShareNode(rec->Shares, "docs"), nullptr);
            EXPECT_NE(FindFileNode(FindShareNode(rec->Shares, "docs")->Files, "/srv/docs/f.txt"), nullptr);
            EXPECT_EQ(user->ExitTime, 0);
            EXPECT_EQ(t.cycle.OpenFileCount, 1) << "the kept file still counts, once";
        }
        EXPECT_TRUE(local.Online);
        EXPECT_TRUE(t.box.shown.empty());
        EXPECT_FALSE(t.app.terminated);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(
            log.lines[0],
            "Cannot read the connections of this computer (smbstatus gave no answer within 5000 ms.); they "
            "are kept as they were until it works again.");

        // Takes back whichever answer this pass had overridden, so the scripted listing is read
        // normally again.
        source.Local().sharesInit.reset();
        source.Local().connectionsInit.clear();
        source.Local().filesInit.reset();
        source.Disconnect("PC1");
        t.clock.AdvanceSeconds(1);
        t.Tick();
        EXPECT_EQ(FindUserNode(local.Users, "PC1"), nullptr) << "what the working listing lacks ends";
        // The exit time is that of the first working tick that misses the user. The client left
        // before the three failing ticks, so this is four seconds after it went.
        EXPECT_EQ(user->ExitTime, t.clock.Now());
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1],
                  "The connections of this computer can be read again (after 3 skipped refreshes).");
        // A second good tick in a row adds nothing to the log; only the change from failing to
        // working is reported.
        t.Tick();
        EXPECT_EQ(log.lines.size(), 2u);
    }
}

TEST_F(RefreshCycleTest, InvalidLevelMovesTheComputerToItsAgentForTheVeryNextOperation) {
    ServerNodeT& local = h.AddComputer();
    src.Local().sharesInit = -124;
    h.Tick();
    EXPECT_TRUE(local.Server->ViaAgent);
    // Counted after the tick that switched the computer to its agent. No agent stream was set, so
    // the next tick must add no call here and must not mark the computer offline either.
    const std::size_t calls = src.calls.size();
    h.Tick();
    EXPECT_EQ(src.calls.size(), calls) << "without an agent connection nothing reaches the direct source";
    EXPECT_TRUE(local.Online);
}

TEST_F(RefreshCycleTest, FilesAreCountedAndBecomeNodesWithTheirTypeImage) {
    // Only .doc gets an image of its own. The .txt files have no entry and fall back to
    // image::kFile.
    h.view.fileImages[".doc"] = 9;
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    src.Connect("docs", "PC2", "bob");
    src.OpenFile("/srv/docs/a.doc", "alice");
    src.OpenFile("/srv/docs/b.txt", "alice");
    src.OpenFile("/srv/docs/c.txt", "bob");
    src.OpenFile("/srv/other/d.txt", "bob");  // not below the share's folder
    h.Tick();

    // Four files are open, but d.txt lies outside /srv/docs and is not returned, which leaves two
    // for alice and one for bob.
    EXPECT_EQ(h.cycle.OpenFileCount, 3);
    ShareNodeT* share = FindShareNode(FindUserNode(local.Users, "PC1")->Shares, "docs");
    ASSERT_NE(share, nullptr);
    FileNodeT* doc = FindFileNode(share->Files, "/srv/docs/a.doc");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->FormerNode->ImageIndex, 9);
    EXPECT_EQ(FindFileNode(share->Files, "/srv/docs/b.txt")->CurrentNode->ImageIndex, image::kFile);
    EXPECT_EQ(doc->File->EnterStatus, ConnectionStatus::ProgramStarted);
    EXPECT_EQ(h.view.toolTips.back(), "2 share connection(s) / 3 open file(s)");
    // Files are listed once per user and share, not once per file: alice has two files and one
    // listing. Together with bob's that makes two listings and so two releases.
    EXPECT_EQ(src.CallCount("FilesInit alice|/srv/docs"), 1);
    EXPECT_EQ(src.CallCount("FilesExit"), 2);
}

TEST_F(RefreshCycleTest, SharesWithoutPathListNoFiles) {
    h.AddComputer();
    // lp was added with an empty path, so there is no folder to ask about and the file listing is
    // not opened.
    src.Connect("lp", "PC1", "alice");
    h.Tick();
    EXPECT_EQ(src.CallCount("FilesInit"), 0);
}

TEST_F(RefreshCycleTest, CaptionTitleAndToolTipAreWrittenOnlyOnChange) {
    h.view.page = Page::CurrentConnections;
    h.AddComputer();
    h.Tick();
    // The fake view appends each write to a list, so the size of a list is the number of writes.
    EXPECT_EQ(h.view.captions, (std::vector<std::string>{"Vantry v2.5 - 0 share connection(s)"}));
    EXPECT_EQ(h.view.titles, h.view.captions);
    EXPECT_EQ(h.view.toolTips, (std::vector<std::string>{"0 share connection(s) / 0 open file(s)"}));
    EXPECT_EQ(h.view.statusPanels[1], (std::vector<std::string>{"Number of current share users: 0"}));

    h.Tick();
    EXPECT_EQ(h.view.captions.size(), 1u);
    EXPECT_EQ(h.view.toolTips.size(), 1u);

    // The first tick wrote once, the new connection makes it two and the opened file three. The
    // third caption has the same text as the second, but a change in either count writes caption
    // and tool tip together. The last tick changes nothing and the size stays at 3.
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    EXPECT_EQ(h.view.captions.back(), "Vantry v2.5 - 1 share connection(s)");
    src.OpenFile("/srv/docs/a", "alice");
    h.Tick();
    EXPECT_EQ(h.view.toolTips.back(), "1 share connection(s) / 1 open file(s)");
    EXPECT_EQ(h.view.captions.size(), 3u) << "a change of the file count rewrites both";
    h.Tick();
    EXPECT_EQ(h.view.toolTips.size(), 3u);
}

TEST_F(RefreshCycleTest, StatusPanelFollowsThePage) {
    // The text follows the page on show: the two connection pages give their own count, while Main
    // and Shares leave the panel empty although a user is connected.
    const struct {
        Page page;
        std::vector<std::string> panel;
    } cases[] = {
        {Page::CurrentConnections, {"Number of current share users: 1"}},
        {Page::FormerConnections, {"Number of former users: 1"}},
        {Page::Main, {}},
        {Page::Shares, {}},
    };
    for (const auto& c : cases) {
        FakeNetSource s;
        s.AddShare("docs", "/d");
        s.Connect("docs", "PC1", "alice");
        TickHarness t(s);
        t.view.page = c.page;
        t.AddComputer();
        t.Tick();
        EXPECT_EQ(t.view.statusPanels[1], c.panel);
    }
}

TEST_F(RefreshCycleTest, CurrentPageSelectsFirstNodeAndShowsConnectedAndIdleTimes) {
    h.view.page = Page::CurrentConnections;
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    EXPECT_EQ(h.model.TreeViewCurrent.Selected(), local.CurrentNode);
    EXPECT_TRUE(local.CurrentNode->Expanded);
    // The tick selects the computer node, which is no connection, so there is no connected time to
    // show.
    EXPECT_EQ(h.panels.Current.CoCuLabel, "");

    UserNodeT* user = FindUserNode(local.Users, "PC1");
    // Selecting a share node gives the next tick a connection whose times it can show.
    h.model.TreeViewCurrent.Select(FindShareNode(user->Shares, "docs")->CurrentNode);
    // 3725 seconds are 3600 + 120 + 5, hence 01:02:05. The idle time is the same because nothing
    // happened on the connection since it was found.
    h.clock.AdvanceSeconds(3725);
    h.Tick();
    EXPECT_EQ(h.panels.Current.CoCuLabel, "01:02:05");
    EXPECT_EQ(h.panels.Current.IdCuLabel, "01:02:05");
}

TEST_F(RefreshCycleTest, MinimisedWindowPanelsAreLeftAlone) {
    h.view.page = Page::CurrentConnections;
    // The page is the one on which the test above gets its first node selected, so the minimised
    // window alone accounts for the missing selection.
    h.view.minimized = true;
    h.AddComputer();
    h.Tick();
    EXPECT_EQ(h.model.TreeViewCurrent.Selected(), nullptr);
}

TEST_F(RefreshCycleTest, FormerPageUpdatesConnectedTimeOfAnOpenConnection) {
    h.view.page = Page::FormerConnections;
    ServerNodeT& local = h.AddComputer();
    src.Connect("docs", "PC1", "alice");
    h.Tick();
    h.model.TreeViewFormer.Select(FindUserNode(local.Users, "PC1")->FormerNode);
    // Fills the panel while the connection is still open, so its exit time reads "?". The later
    // tick then brings only the connected time up to date.
    h.panels.ShowInfo(WhichTree::Former);
    EXPECT_EQ(h.panels.Former.ExTiFoLabel, "?");
    h.clock.AdvanceSeconds(10);
    h.Tick();
    EXPECT_EQ(h.panels.Former.CoTiFoLabel, "00:00:10");
}

TEST_F(RefreshCycleTest, TickDuringABoxItShowsIsDropped) {
    h.AddComputer();
    src.Local().sharesInit = -1;
    int nested = 0;
    h.box.whileShown = [&] {
        // The failing answer is removed first, so the nested tick would read normally and raise
        // the count of SharesInit to 2 if it were allowed to run.
        src.Local().sharesInit.reset();
        h.cycle.RefreshTimerTimer();
        ++nested;
    };
    h.Tick();
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(src.CallCount("SharesInit"), 1) << "the tick that came due meanwhile did not run";
    EXPECT_FALSE(h.cycle.Busy());
}

// Address workers: created with their inputs, started, and awaited when the user ends.
class RecordingFactory final : public AddressWorkerFactory {
  public:
    // Notes its inputs and the address of the user, then hands the caller ownership of a worker.
    // The body writes to this factory from its own thread, so the factory has to outlive the
    // workers it made.
    std::unique_ptr<Worker> Create(const std::string& client, const std::string& computer,
                                   TUser& user) override {
        inputs.push_back(client + "@" + computer);
        users.push_back(&user);
        // The loop is bounded at 2000 sleeps of 1 ms. A worker that is not asked to stop ends by
        // itself after about two seconds with sawStop false, so the test fails instead of hanging.
        return std::make_unique<Worker>([this](Worker& w) {
            // Runs until asked to stop, then hands a result to the main thread.
            for (int i = 0; i < 2000 && !w.Terminated(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = w.Terminated();
            finished.fetch_add(1);
        });
    }
    std::vector<std::string> inputs;
    std::vector<TUser*> users;
    // Written on the worker's thread and read by the test, hence atomic.
    std::atomic<int> finished{0};
    std::atomic<bool> sawStop{false};
};

TEST(RefreshCycleWorkers, AddressWorkerIsStartedWithItsInputsAndAwaitedWhenTheUserEnds) {
    FakeNetSource src;
    src.AddShare("docs", "/d");
    src.Connect("docs", "PC1", "alice");
    // Declared before the harness so that it is destroyed after it, since running workers refer to
    // it.
    RecordingFactory factory;
    TickHarness h(src, &factory);
    ServerNodeT& local = h.AddComputer();
    h.Tick();
    // The client name stands before the @ and the computer name after it, which is empty for the
    // local computer.
    ASSERT_EQ(factory.inputs, (std::vector<std::string>{"PC1@"}));
    TUser* user = FindUserNode(local.Users, "PC1")->User;
    EXPECT_EQ(factory.users[0], user);
    EXPECT_NE(user->AddressThread, nullptr);

    src.Disconnect("PC1");
    h.Tick();
    EXPECT_EQ(factory.finished.load(), 1) << "the tick waited for the worker";
    EXPECT_TRUE(factory.sawStop.load()) << "it was asked to stop";
    EXPECT_EQ(user->AddressThread, nullptr);
}

// Builds the table of answers for an agent with one share and one client. Keys are the name of the
// call followed by an index, or by the share name for ConnectionsInit. The share path is empty, so
// no files are asked for and the table needs no file entries.
std::map<std::string, std::string> OneClient(const std::string& client) {
    return {{"SharesInit", "1"},          {"ShareName0", "docs"},      {"SharePath0", ""},
            {"ConnectionsInitdocs", "1"}, {"ConnectionName0", client}, {"ConnectionUserName0", "bob"}};
}

// The listings are read off the main thread; the rules run on it once the reads are done.
TEST(RefreshCycleReads, AHungListingHoldsNeitherTheTickNorTheOtherComputers) {
    FakeNetSource src;
    src.AddShare("docs", "/srv/docs");
    src.Connect("docs", "PC1", "alice");
    // Only the direct source passes through the gate. FAST is read through its own agent stream,
    // so closing the gate holds up the local computer alone.
    GatedSource gate(src);
    TickHarness h(gate);
    ServerNodeT& local = h.AddComputer();
    ServerNodeT& fast = h.AddComputer("\\\\FAST", true);
    auto agent = std::make_unique<TableAgent>();
    // Taken before the pointer is moved into the server. Moving hands over ownership but leaves
    // the object where it is, so the test can go on changing its table.
    TableAgent& fastAgent = *agent;
    fastAgent.Set(OneClient("PC7"));
    fast.Server->AgentStream = std::move(agent);
    h.Tick();
    ASSERT_NE(FindUserNode(local.Users, "PC1"), nullptr);
    ASSERT_NE(FindUserNode(fast.Users, "PC7"), nullptr);

    gate.Close();
    src.Connect("docs", "PC2", "bob");
    fastAgent.Set(OneClient("PC8"));
    h.clock.AdvanceSeconds(1);
    h.cycle.RefreshTimerTimer();  // returns while this computer's listing hangs
    // Waits until the read has really arrived at the gate; before that the checks below would
    // depend on how fast the thread starts.
    ASSERT_TRUE(gate.WaitBlocked());
    EXPECT_TRUE(h.cycle.Fetching());
    EXPECT_FALSE(h.cycle.Busy()) << "the rules do not wait on the main thread";
    EXPECT_TRUE(h.cycle.Reading(*local.Server));
    // A limit of ten seconds ends the wait below even if the read of FAST never finishes, and the
    // assertion after it then reports that.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    h.dispatcher.WaitWhileDraining(
        [&] { return !h.cycle.Reading(*fast.Server) || std::chrono::steady_clock::now() > limit; });
    ASSERT_FALSE(h.cycle.Reading(*fast.Server)) << "the other computer's read is not held up";

    // The next tick comes due: the other computer's listing is applied, the hung one stands.
    h.clock.AdvanceSeconds(1);
    h.cycle.RefreshTimerTimer();
    EXPECT_NE(FindUserNode(fast.Users, "PC8"), nullptr);
    EXPECT_EQ(FindUserNode(fast.Users, "PC7"), nullptr) << "ended in that tick";
    EXPECT_NE(FindUserNode(local.Users, "PC1"), nullptr) << "kept as it was, not ended";
    EXPECT_EQ(FindUserNode(local.Users, "PC2"), nullptr);
    // PC8 on FAST and the kept PC1 on the local computer.
    EXPECT_EQ(h.model.CurrentUserCount(), 2);
    // One from the first tick and one for the read still at the gate. The tick just run has not
    // started a third.
    EXPECT_EQ(gate.SharesInits(), 2) << "not asked again while its read runs";

    gate.Open();
    ASSERT_TRUE(h.cycle.Settle());
    h.Tick();  // at the latest
    ASSERT_NE(FindUserNode(local.Users, "PC2"), nullptr) << "its read is applied once done";
    EXPECT_NE(FindUserNode(local.Users, "PC1"), nullptr);
    // PC2 was read for a tick after the first, so it counts as logged on, however late its read
    // was applied.
    EXPECT_EQ(FindUserNode(local.Users, "PC2")->User->EnterStatus, ConnectionStatus::LoggedOn);
    EXPECT_TRUE(h.box.shown.empty());
}

TEST(RefreshCycleReads, AComputerFirstReadForTheFirstTickGetsProgramStartedWhenItsReadComesLate) {
    FakeNetSource src;
    src.AddShare("docs", "/srv/docs");
    src.Connect("docs", "PC1", "alice");
    GatedSource gate(src);
    TickHarness h(gate);
    ServerNodeT& local = h.AddComputer();
    gate.Close();
    // Starts the read for the first tick, which then stops at the gate.
    h.cycle.RefreshTimerTimer();
    ASSERT_TRUE(gate.WaitBlocked());
    h.cycle.RefreshTimerTimer();  // the first tick is applied without it
    EXPECT_FALSE(h.cycle.FirstPoll);
    gate.Open();
    ASSERT_TRUE(h.cycle.Settle());
    // Settle has waited for the read, but the model is changed only by a tick, so the user list is
    // still empty here.
    EXPECT_EQ(local.Users, nullptr) << "what is read waits for the next tick";
    h.Tick();
    ASSERT_NE(FindUserNode(local.Users, "PC1"), nullptr);
    // FirstPoll is already false by now. What counts is the tick the read was started for, and the
    // snapshot carries that in its own firstPoll flag.
    EXPECT_EQ(FindUserNode(local.Users, "PC1")->User->EnterStatus, ConnectionStatus::ProgramStarted);
}

TEST(RefreshCycleReads, AReadThatEndsAfterStopIsNotApplied) {
    FakeNetSource src;
    src.AddShare("docs", "/srv/docs");
    src.Connect("docs", "PC1", "alice");
    GatedSource gate(src);
    TickHarness h(gate);
    ServerNodeT& local = h.AddComputer();
    gate.Close();
    h.cycle.RefreshTimerTimer();
    ASSERT_TRUE(gate.WaitBlocked());
    // Stops the cycle while its read still hangs at the gate, so the result arrives when nobody is
    // to use it.
    h.cycle.Stop();
    gate.Open();
    ASSERT_TRUE(h.cycle.Settle());
    // A timer call after Stop does nothing: it neither applies the finished read nor starts
    // another, which is why the count of SharesInit stays at 1.
    h.cycle.RefreshTimerTimer();
    EXPECT_EQ(local.Users, nullptr);
    EXPECT_EQ(gate.SharesInits(), 1);
}

// A poll that asks what the read did not ask is told to try again, never given other answers.
TEST(ListingSnapshotTest, AReplayThatGoesAnotherWayAnswersAsAListingToTryAgain) {
    FakeNetSource src;
    src.AddShare("docs", "/srv/docs");
    src.AddShare("IPC$", "", 3);
    src.Connect("docs", "PC1", "alice");
    const ListingSnapshot snap = FetchListings(src, "", PollRules{true, false});
    EXPECT_EQ(src.CallCount("ConnectionsInit IPC$"), 0) << "IPC$ is read only when logged";

    SnapshotSource same(snap);
    // Both shares are in the recorded listing; leaving IPC$ out concerns its connections, not its
    // entry.
    EXPECT_EQ(same.SharesInit(nullptr), 2);
    EXPECT_EQ(same.TextOf(same.ShareName(0)), "docs");

    SnapshotSource other(snap);
    EXPECT_EQ(other.SharesInit(nullptr), 2);
    // Answers are replayed in the order they were recorded, and the share's name comes between
    // these two calls. The answer is the try-again code, which makes a poll keep the computer as
    // it was.
    EXPECT_EQ(other.ConnectionsInit(nullptr, "docs"), -neterr::kRetry)
        << "the share's name was not read first";
    EXPECT_EQ(other.TextOf(other.ShareName(0)), "") << "nothing after a divergence";
    // The release answers 0, because a failed release would stop the program, as the result table
    // shows with -1.
    EXPECT_EQ(other.SharesExit(), 0);
}

// A snapshot read into again holds exactly the new read, however the listing changed between.
TEST(ListingSnapshotTest, ReadingIntoAnEarlierSnapshotLeavesNothingOfIt) {
    FakeNetSource src;
    src.AddShare("docs", "/srv/docs");
    src.Connect("docs", "PC1", "alice");
    // The long name makes the string keep a buffer of its own, so the next read runs over storage
    // that is really in use.
    src.OpenFile("/srv/docs/a-rather-long-file-name-beyond-any-short-buffer.txt", "alice", "docs");
    ListingSnapshot reused = FetchListings(src, "", PollRules{true, false});
    // Set by hand as leftovers of an earlier read; the next read into this snapshot has to clear
    // both.
    reused.movedToAgent = true;
    reused.firstPoll = true;

    // One share, one client and no file give fewer calls than the first listing, so entries left
    // over from it would show in the size.
    FakeNetSource smaller;
    smaller.AddShare("pub", "/srv/pub");
    smaller.Connect("pub", "PC2", "bob");
    FetchListings(smaller, "", PollRules{true, false}, reused);
    const ListingSnapshot fresh = FetchListings(smaller, "", PollRules{true, false});
    ASSERT_EQ(reused.calls.size(), fresh.calls.size());
    EXPECT_EQ(reused.texts, fresh.texts);
    for (std::size_t i = 0; i < fresh.calls.size(); ++i)
        EXPECT_TRUE(reused.calls[i] == fresh.calls[i]) << "call " << i;
    EXPECT_TRUE(reused.SameListing(fresh));
    EXPECT_FALSE(reused.movedToAgent);
    EXPECT_FALSE(reused.firstPoll);
}

// Read against the listing before: the same one is only compared and leaves the snapshot empty;
// one that differs anywhere (first answer, middle, end, fewer or more answers) is recorded whole.
TEST(ListingSnapshotTest, AListingReadAgainstTheOneBeforeIsRecordedWholeWhereverItDiffers) {
    // Fills a source with the same content each time, so two sources differ only by the change
    // applied afterwards. The cases below rely on its order: shares[0] is docs and files[1] is
    // b.txt.
    const auto populate = [](FakeNetSource& src) {
        src.AddShare("docs", "/srv/docs");
        src.AddShare("pub", "/srv/pub");
        src.Connect("docs", "PC1", "alice");
        src.Connect("pub", "PC2", "bob");
        src.OpenFile("/srv/docs/a.txt", "alice");
        src.OpenFile("/srv/pub/b.txt", "bob");
    };
    // An empty function marks the one case in which nothing is changed. The others each alter one
    // spot of the listing, up to the result of a release and the reason for a failure.
    const std::pair<const char*, std::function<void(FakeNetSource&)>> cases[] = {
        {"the same", nullptr},
        {"a share's name", [](FakeNetSource& s) { s.Local().shares[0].name = "Docs"; }},
        {"a client in the middle",
         [](FakeNetSource& s) { s.Local().shares[0].connections[0].client = "PC9"; }},
        {"the last file", [](FakeNetSource& s) { s.Local().files[1].path = "/srv/pub/c.txt"; }},
        {"one file fewer", [](FakeNetSource& s) { s.CloseFile("/srv/pub/b.txt"); }},
        {"one file more", [](FakeNetSource& s) { s.OpenFile("/srv/pub/d.txt", "bob"); }},
        {"a release's result", [](FakeNetSource& s) { s.Local().filesExit = 1; }},
        {"why it failed", [](FakeNetSource& s) { s.lastProblem = "smbstatus timed out"; }},
    };
    for (const auto& [what, change] : cases) {
        FakeNetSource before;
        populate(before);
        const ListingSnapshot against = FetchListings(before, "", PollRules{true, false});
        FakeNetSource now;
        populate(now);
        if (change)
            change(now);
        // Starts out filled with the older listing, so anything the next read failed to overwrite
        // would turn up in the comparison.
        ListingSnapshot read = FetchListings(before, "", PollRules{true, false});  // buffers to reuse
        FetchListings(now, "", PollRules{true, false}, read, nullptr, &against);
        // The same listing read without one to compare against is the expected result for the
        // changed cases.
        const ListingSnapshot fresh = FetchListings(now, "", PollRules{true, false});
        if (!change) {
            EXPECT_TRUE(read.unchanged) << what;
            // An unchanged listing leaves no calls behind, so unchanged has to be looked at before
            // the snapshot is used. Otherwise it would pass for a computer without any shares.
            EXPECT_TRUE(read.calls.empty() && read.texts.empty()) << what;
            continue;
        }
        EXPECT_FALSE(read.unchanged) << what;
        EXPECT_TRUE(read.SameListing(fresh)) << what;
    }
    FakeNetSource src;
    populate(src);
    const ListingSnapshot against = FetchListings(src, "", PollRules{true, false});
    ListingSnapshot read;
    // The source has no IPC$ share, so both rules give the same answers. The read must still not
    // count as unchanged, because the rules belong to what is compared.
    FetchListings(src, "", PollRules{true, true}, read, nullptr, &against);
    EXPECT_FALSE(read.unchanged) << "read with other rules";
}

// The family whose connection entries carry one name and whose files are listed per computer.
class Win9xTickTest : public ::testing::Test {
  protected:
    Win9xTickTest() {
        src.nt = false;
        src.AddShare("DOCS", "C:\\DOCS");
        // One session ties the account alice to the computer PC1; the name lookup in the next test
        // rests on it.
        src.Local().sessions = {{7, "PC1", "alice"}};
    }
    FakeNetSource src;
    TickHarness h{src};
};

TEST_F(Win9xTickTest, ConnectionNameIsResolvedThroughTheSessions) {
    ServerNodeT& local = h.AddComputer();
    // The connection entry carries the account; the session gives the computer.
    src.Local().shares[0].connections = {{"alice", "alice"}};
    h.Tick();
    UserNodeT* user = FindUserNode(local.Users, "PC1");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->User->UserName, "alice");
    // The user and the path are both empty in this call. The other family asks per user and
    // folder, as in "alice|/srv/docs".
    EXPECT_EQ(src.CallCount("FilesInit |"), 1) << "one listing of every open file of the computer";
}

TEST_F(Win9xTickTest, FilePassSkipsUnknownUsersAndSharesButCountsThem) {
    ServerNodeT& local = h.AddComputer();
    // The entry names the computer itself, so the user is found under PC1 directly.
    src.Local().shares[0].connections = {{"PC1", "PC1"}};
    src.OpenFile("C:\\DOCS\\a.txt", "PC1", "DOCS");
    src.OpenFile("C:\\DOCS\\b.txt", "PC8", "DOCS");  // no such user
    src.OpenFile("C:\\TMP\\c.txt", "PC1", "TMP");    // no such share of that user
    h.Tick();
    ShareNodeT* share = FindShareNode(FindUserNode(local.Users, "PC1")->Shares, "DOCS");
    EXPECT_NE(FindFileNode(share->Files, "C:\\DOCS\\a.txt"), nullptr);
    EXPECT_EQ(share->CurrentNode->Count(), 1u);
    // All three listed files are counted, although only a.txt found both its user and its share
    // and became a node.
    EXPECT_EQ(h.cycle.OpenFileCount, 3);
}

TEST_F(Win9xTickTest, FilePassRunsEvenWhenTheShareListingFailed) {
    h.AddComputer();
    src.Local().sharesInit = -2114;
    h.Tick();
    // The files are listed per computer and not per user or share, so the listing is asked for
    // even when no shares came back.
    EXPECT_EQ(src.CallCount("FilesInit"), 1);
}

TEST_F(Win9xTickTest, FailedSessionReleaseStopsTheProgram) {
    h.AddComputer();
    // An account name in the entry makes the tick look it up in the sessions, and only then is
    // there a session listing whose release can fail.
    src.Local().shares[0].connections = {{"alice", "alice"}};
    src.Local().sessionsExit = -1;
    h.Tick();
    EXPECT_EQ(h.box.Texts(), (std::vector<std::string>{"Debug: SessionsExit"}));
    EXPECT_TRUE(h.app.terminated);
}

}  // namespace
}  // namespace vantry::test
