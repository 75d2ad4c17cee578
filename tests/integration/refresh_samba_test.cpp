// The refresh cycle over the real Samba source: a private smbd and real smbclient clients
// (inside scripts/netns-run, so each client address is also the connection's source address).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/Server.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "policy/Kick.h"
#include "support/FakeView.h"
#include "support/PrivateSamba.h"
#include "support/SambaTickTest.h"
#include "support/SmbClient.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

using RefreshSamba = SambaTickTest;

TEST_F(RefreshSamba, ConnectedClientBecomesAUserWithItsShareUnderTheLocalComputerInBothTrees) {
    h_->Tick();  // an empty first poll, so the client below is a new arrival
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));

    // The record is kept to compare by address after the next tick.
    UserNodeT* rec = User("127.0.0.2");
    EXPECT_EQ(rec->User->UserName, "smbalice");
    EXPECT_EQ(rec->User->EnterStatus, ConnectionStatus::LoggedOn);
    // One user record owns a node in each tree, and its shares hang under the matching node in
    // each, so both trees are checked level by level.
    EXPECT_EQ(rec->CurrentNode->Parent(), local_->CurrentNode);
    EXPECT_EQ(rec->FormerNode->Parent(), local_->FormerNode);
    EXPECT_EQ(rec->CurrentNode->Text(), "127.0.0.2");
    ShareNodeT* docs = ShareOf("127.0.0.2", "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->CurrentNode->Parent(), rec->CurrentNode);
    EXPECT_EQ(docs->FormerNode->Parent(), rec->FormerNode);
    EXPECT_EQ(docs->FormerNode->ImageIndex, image::kDiskShare);
    // Only the share the client opened may appear, neither the other share on the server nor the
    // IPC$ service share.
    EXPECT_EQ(ShareOf("127.0.0.2", "public"), nullptr);
    EXPECT_EQ(ShareOf("127.0.0.2", "IPC$"), nullptr);
    EXPECT_EQ(h_->model.CurrentUserCount(), 1);
    EXPECT_EQ(h_->sound.calls.size(), 1u) << "a new user raises the alert";

    // Further ticks see the same connection: no new objects, no new alert.
    h_->Tick();
    // The same address means the tick recognised the connection and did not build a second record
    // for it.
    EXPECT_EQ(User("127.0.0.2"), rec);
    // The former count already includes a user who is still connected.
    EXPECT_EQ(h_->model.FormerUserCount, 1);
    EXPECT_EQ(h_->sound.calls.size(), 1u);
    ExpectNoDiagnosticStop();
}

TEST_F(RefreshSamba, HeldOpenFileBecomesAFileNodeOfItsShare) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_GE(alice->OpenFile("readme.txt"), 0) << alice->Output();
    // A file node is named by the full path on the server's disk, not by the name the client asked
    // for.
    const std::string path = samba_->SharePath("docs") + "/readme.txt";
    ASSERT_TRUE(TickUntil([&] {
        ShareNodeT* s = ShareOf("127.0.0.2", "docs");
        return s && FindFileNode(s->Files, path);
    }));
    FileNodeT* file = FindFileNode(ShareOf("127.0.0.2", "docs")->Files, path);
    EXPECT_EQ(file->CurrentNode->Text(), path);
    EXPECT_EQ(file->CurrentNode->Parent(), ShareOf("127.0.0.2", "docs")->CurrentNode);
    EXPECT_EQ(file->FormerNode->Parent(), ShareOf("127.0.0.2", "docs")->FormerNode);
    EXPECT_EQ(h_->cycle.OpenFileCount, 1);

    // Closing the handle ends the file node while the share stays.
    ASSERT_TRUE(alice->Command("close 1"));
    // The wait also ends if the share itself disappears, so that this mistake fails at the check
    // below and not as a timeout.
    ASSERT_TRUE(TickUntil([&] {
        ShareNodeT* s = ShareOf("127.0.0.2", "docs");
        return s == nullptr || s->Files == nullptr;
    }));
    EXPECT_NE(ShareOf("127.0.0.2", "docs"), nullptr);
    EXPECT_EQ(h_->cycle.OpenFileCount, 0);
}

TEST_F(RefreshSamba, ClientThatExitsEndsAsLoggedOffAndStaysInTheFormerTree) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_GE(alice->OpenFile("notes.txt"), 0) << alice->Output();
    // The file must be seen by a tick before the client leaves, or the history would have nothing
    // to remember for it.
    ASSERT_TRUE(TickUntil([&] {
        ShareNodeT* s = ShareOf("127.0.0.2", "docs");
        return s && s->Files;
    }));
    TUser* user = User("127.0.0.2")->User;  // owned by the former tree, which keeps it
    TShare* share = ShareOf("127.0.0.2", "docs")->Share;

    alice->End();
    // Waiting for the client process to end first means the ticks below look for a connection that
    // is really closing.
    ASSERT_TRUE(alice->WaitExit());
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") == nullptr; }));
    // The tick that dropped the user was the last one and the clock has not moved since, so the
    // exit time equals the current time exactly.
    EXPECT_EQ(user->ExitTime, h_->clock.Now());
    EXPECT_EQ(user->ExitStatus, ConnectionStatus::LoggedOff);
    EXPECT_STREQ(StatusText(user->ExitStatus), "Logged off");
    EXPECT_EQ(share->ExitTime, h_->clock.Now());
    EXPECT_EQ(h_->model.CurrentUserCount(), 0);
    EXPECT_EQ(Child(*local_->CurrentNode, "127.0.0.2"), nullptr);
    TreeNode* former = Child(*local_->FormerNode, "127.0.0.2");
    ASSERT_NE(former, nullptr);
    // The history shows the very object that was current before, not a copy made at the exit.
    EXPECT_EQ(former->Data(), user);
    ASSERT_NE(Child(*former, "docs"), nullptr);
    EXPECT_EQ(Child(*former, "docs")->Count(), 1u) << "its file stays remembered as well";
    ExpectNoDiagnosticStop();
}

TEST_F(RefreshSamba, KickOfTheSelectedUserClosesItsConnectionOnly) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto bob = Connect("127.0.0.3", "docs", kBob.name, kBob.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") && User("127.0.0.3"); }));
    // User() returns null once the connection has gone, so the record is fetched now and read
    // through this pointer later.
    TUser* kicked = User("127.0.0.2")->User;

    KickSettings settings;
    // This engine is not hooked into the cycle: ticks apply no rules, and the click below is the
    // only thing that can disconnect anyone.
    TKickEngine engine(KickEnv{h_->model, h_->view, h_->box, h_->clock, log_}, settings);
    h_->view.page = Page::CurrentConnections;
    h_->model.TreeViewCurrent.Select(User("127.0.0.2")->CurrentNode);
    engine.KickButtonClick();
    EXPECT_TRUE(h_->box.shown.empty()) << h_->box.Texts().front();
    // The status changes with the click itself, before any tick has run.
    EXPECT_EQ(kicked->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_TRUE(alice->WaitForDisconnection()) << alice->Output();

    // This later tick finds the connection gone, as it would after an ordinary log-off, and must
    // not overwrite the kick.
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") == nullptr; }));
    EXPECT_EQ(kicked->ExitStatus, ConnectionStatus::Kicked) << "the end of a kicked user stays a kick";
    EXPECT_NE(User("127.0.0.3"), nullptr);
    EXPECT_TRUE(bob->Command("pwd", "Current directory is")) << bob->Output();
    EXPECT_FALSE(bob->SawDisconnection());
    // The whole log holds one line, so neither the ticks after the click nor bob's session added
    // another.
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].rfind("Disconnected 127.0.0.2 ", 0), 0u) << log_.lines[0];
    ExpectNoDiagnosticStop();
}

TEST_F(RefreshSamba, TwoClientsAtOnceAreTwoUsersEachWithTheirShares) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    auto guest = Connect("127.0.0.3", "public");
    // A second tree connect on alice's connection is a second share of the same user.
    ASSERT_TRUE(alice->Command("tcon public", "tcon to public successful")) << alice->Output();
    // The wait covers the second share as well as the second user, since the two may turn up in
    // different ticks.
    ASSERT_TRUE(TickUntil([&] { return ShareOf("127.0.0.2", "public") && User("127.0.0.3"); }));

    EXPECT_EQ(h_->model.CurrentUserCount(), 2);
    EXPECT_EQ(User("127.0.0.2")->User->UserName, "smbalice");
    EXPECT_NE(ShareOf("127.0.0.2", "docs"), nullptr);
    EXPECT_EQ(User("127.0.0.3")->User->UserName, "nobody");
    EXPECT_NE(ShareOf("127.0.0.3", "public"), nullptr);
    EXPECT_EQ(ShareOf("127.0.0.3", "docs"), nullptr);
    // The computer's children are users, so alice counts once here although she has two shares.
    EXPECT_EQ(local_->CurrentNode->Count(), 2u);
    EXPECT_EQ(local_->FormerNode->Count(), 2u);
}

// Last in the file: it stops the suite's smbd, and starts it again for whatever runs after.
TEST_F(RefreshSamba, StoppedSmbdEndsTheUsersWithoutADiagnosticStop) {
    auto alice = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    TUser* user = User("127.0.0.2")->User;

    samba_->Stop();
    // A single tick is run by hand instead of polling, so the first refresh after the stop must
    // already end the user. Moving the clock first makes the exit time below that tick's time and
    // not the arrival's.
    h_->clock.AdvanceSeconds(1);
    h_->Tick();
    ExpectNoDiagnosticStop();
    EXPECT_EQ(User("127.0.0.2"), nullptr);
    EXPECT_EQ(user->ExitTime, h_->clock.Now());
    EXPECT_EQ(h_->model.CurrentUserCount(), 0);
    EXPECT_TRUE(local_->Online) << "a stopped server is not an unreachable computer";

    std::string why;
    // The server is shared by the suite, so it has to run again for later tests as well as for the
    // reconnection below.
    ASSERT_TRUE(samba_->Start(&why)) << why;
    auto again = Connect("127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(TickUntil([&] { return User("127.0.0.2") != nullptr; }));
    // Comparing addresses is sound because the former tree still owns the first record, so its
    // memory cannot have been reused for the new one.
    EXPECT_NE(User("127.0.0.2")->User, user) << "a new connection is a new user";
    ExpectNoDiagnosticStop();
}

}  // namespace
}  // namespace vantry::test
