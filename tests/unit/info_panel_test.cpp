// Durations and the information panels of the two tree pages.
#include <gtest/gtest.h>

#include "core/InfoPanel.h"
#include "core/Model.h"
#include "core/Server.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Checks how points in time become the texts shown to the user, first through DiffTime directly
// and then through the panels. The panel tests select a node in one of the two trees, call
// ShowInfo for that tree and read the labels it filled. A fixed clock makes the expected texts
// exact, and the labels are refreshed by the next ShowInfo call, not by the selection itself.
TEST(DiffTimeTest, Table) {
    // Times are counted in days, so 0.5 is 12 hours and kSecond a small fraction. For example,
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds.
    const double s = kSecond;
    const struct {
        double start, end;
        const char* text;
    } cases[] = {
        {100.0, 100.0, "00:00:00"},
        {100.0, 100.0 + 59 * s, "00:00:59"},
        {100.0, 100.0 + 3725 * s, "01:02:05"},
        {100.0, 100.0 + 25 * 3600 * s, "01:00:00"},  // whole days are dropped
        {100.0, 100.0 + 86399 * s, "23:59:59"},
        {100.0, 100.0 - s, "Error!"},
        {0.0, 0.5, "12:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiffTime(c.start, c.end), c.text) << c.start << " " << c.end;
}

// One user and one share object hang in both trees, so a change made through the share pointer
// shows up on the former page too. The view and the clock are declared before the model and the
// panels that are built from them.
class InfoPanelTest : public ::testing::Test {
  protected:
    InfoPanelTest() : model(view), panels(model, view, clock) {
        ServerNodeT& s = model.AddComputer("", "", false);
        user = new TUser("", "PC1", "alice", false, clock.Now() - 120 * kSecond, nullptr);
        user->IP = "10.0.0.9";
        user->HostName = "pc1.lan";
        user->LastActivity = clock.Now() - 30 * kSecond;
        curUser = &model.TreeViewCurrent.AddChild(*s.CurrentNode, "PC1", user);
        formerUser = &model.TreeViewFormer.AddChild(*s.FormerNode, "PC1", user);
        share = new TShare("docs", false, clock.Now() - 60 * kSecond);
        curShare = &model.TreeViewCurrent.AddChild(*curUser, "docs", share);
        formerShare = &model.TreeViewFormer.AddChild(*formerUser, "docs", share);
        computer = s.CurrentNode;
    }
    // The half day makes it noon: a user who entered 120 seconds ago gets 11:58:00 as entry time.
    FakeClock clock{45000.5};
    FakeView view;
    ConnectionModel model;
    InfoPanels panels;
    TUser* user;
    TShare* share;
    TreeNode *curUser, *formerUser, *curShare, *formerShare, *computer;
};

TEST_F(InfoPanelTest, CurrentUserAndShare) {
    model.TreeViewCurrent.Select(curUser);
    panels.ShowInfo(WhichTree::Current);
    EXPECT_EQ(panels.Current.UserNameCuLabel, "alice");
    EXPECT_EQ(panels.Current.IPCuLabel, "10.0.0.9");
    EXPECT_EQ(panels.Current.IPTextCuLabel, "pc1.lan");
    EXPECT_EQ(panels.Current.CoCuLabel, "00:02:00");
    EXPECT_EQ(panels.Current.IdCuLabel, "00:00:30");
    EXPECT_EQ(panels.Current.EnTiCuLabel, "11:58:00");

    // The share has its own connection time, 60 seconds, but the idle time of 30 seconds comes
    // from the user node above it.
    model.TreeViewCurrent.Select(curShare);
    panels.ShowInfo(WhichTree::Current);
    EXPECT_EQ(panels.Current.UserNameCuLabel, "") << "a share shows no user, address or host";
    EXPECT_EQ(panels.Current.IPCuLabel, "");
    EXPECT_EQ(panels.Current.CoCuLabel, "00:01:00");
    EXPECT_EQ(panels.Current.IdCuLabel, "00:00:30") << "idle time is the user's";
}

// The user is shown first so that the labels hold text; empty labels afterwards prove that
// ShowInfo clears them.
TEST_F(InfoPanelTest, ComputerShowsNothing) {
    model.TreeViewCurrent.Select(curUser);
    panels.ShowInfo(WhichTree::Current);
    model.TreeViewCurrent.Select(computer);
    panels.ShowInfo(WhichTree::Current);
    EXPECT_EQ(panels.Current.EnTiCuLabel, "");
    EXPECT_EQ(panels.Current.UserNameCuLabel, "");
}

// While a connection is open its exit fields read "?" and its duration runs up to the clock's
// time.
TEST_F(InfoPanelTest, FormerOpenAndEndedConnections) {
    model.TreeViewFormer.Select(formerShare);
    panels.ShowInfo(WhichTree::Former);
    EXPECT_EQ(panels.Former.ExTiFoLabel, "?");
    EXPECT_EQ(panels.Former.ExDaFoLabel, "?");
    EXPECT_EQ(panels.Former.ExStFoLabel, "?");
    EXPECT_EQ(panels.Former.EnStFoLabel, "Logged on");
    EXPECT_EQ(panels.Former.CoTiFoLabel, "00:01:00");

    // The share entered at 11:59:00, so it ends at 11:59:15, and the duration stops at 15 seconds
    // instead of running on to 60.
    share->ExitTime = share->EnterTime + 15 * kSecond;
    share->ExitStatus = ConnectionStatus::Kicked;
    panels.ShowInfo(WhichTree::Former);
    EXPECT_EQ(panels.Former.ExStFoLabel, "Kicked");
    EXPECT_EQ(panels.Former.CoTiFoLabel, "00:00:15");
    EXPECT_EQ(panels.Former.ExTiFoLabel, "11:59:15");

    // The share is still selected here, so the labels are emptied regardless of the selection.
    panels.ShowNoInfo(WhichTree::Former);
    EXPECT_EQ(panels.Former.ExStFoLabel, "");
    EXPECT_EQ(panels.Former.EnTiFoLabel, "");
}

}  // namespace
}  // namespace vantry::test
