// The connection objects, the server list chains, the node trees and the user counter.
#include <gtest/gtest.h>

#include "core/Model.h"
#include "core/Server.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Pins the display texts exactly, and the number of the last status as well, so inserting or
// reordering statuses shows up here.
TEST(ConnectionStatusTest, Texts) {
    const std::pair<ConnectionStatus, const char*> cases[] = {
        {ConnectionStatus::Kicked, "Kicked"},
        {ConnectionStatus::LoggedOff, "Logged off"},
        {ConnectionStatus::LoggedOn, "Logged on"},
        {ConnectionStatus::ProgramStarted, "Program started"},
        {ConnectionStatus::ProgramExited, "Program exitted"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_STREQ(StatusText(status), text);
    EXPECT_EQ(static_cast<int>(ConnectionStatus::ProgramExited), 4);
}

TEST(ConnectionObjectsTest, ConstructorsSetTimesAndStatuses) {
    // The given time fills both EnterTime and LastActivity, so a new entry counts as active from
    // its start; ExitTime stays 0 until it ends.
    TShare fresh("docs", false, 45000.25);
    EXPECT_EQ(fresh.EnterTime, 45000.25);
    EXPECT_EQ(fresh.LastActivity, 45000.25);
    EXPECT_EQ(fresh.ExitTime, 0);
    EXPECT_TRUE(fresh.IsDiskShare);
    EXPECT_EQ(fresh.EnterStatus, ConnectionStatus::LoggedOn);
    EXPECT_EQ(fresh.ExitStatus, ConnectionStatus::LoggedOff);
    // The second argument picks the entry status: true gives ProgramStarted, while false, as for
    // the share above, gives LoggedOn.
    EXPECT_EQ(TFile("/a", true, 1).EnterStatus, ConnectionStatus::ProgramStarted);

    // A computer gets no times and both its statuses are numerically zero, unlike shares, files
    // and users.
    TServer server("\\\\HOST", true);
    EXPECT_TRUE(server.ViaAgent);
    EXPECT_EQ(server.EnterTime, 0);
    EXPECT_EQ(server.ExitTime, 0);
    EXPECT_EQ(static_cast<int>(server.EnterStatus), 0);
    EXPECT_EQ(static_cast<int>(server.ExitStatus), 0);

    // Address and host name start with a readable placeholder, not an empty string, and the whois
    // list exists but is empty.
    TUser user("", "PC1", "alice", false, 2, nullptr);
    EXPECT_EQ(user.IP, "Not known yet");
    EXPECT_EQ(user.HostName, "Not known yet");
    EXPECT_FALSE(user.HasWhois);
    ASSERT_NE(user.WhoisText, nullptr);
    EXPECT_TRUE(user.WhoisText->empty());
}

// A user rebuilt from a stored record differs from a new one: LastActivity is 0 and WhoisText is
// null even though HasWhois is set, so code must check the list pointer and not rely on the flag.
TEST(ConnectionObjectsTest, RecordRebuildHasNoActivityNoWorkersNoTexts) {
    TUser::UserRecord r;
    r.Base = {40000.5, 40000.75, "PC1", true, ConnectionStatus::ProgramStarted, ConnectionStatus::Kicked};
    r.UserName = "alice";
    r.IP = "10.0.0.1";
    r.HostName = "pc1.lan";
    r.HasWhois = true;
    TUser user(r);
    EXPECT_EQ(user.LastActivity, 0);
    EXPECT_EQ(user.ExitStatus, ConnectionStatus::Kicked);
    EXPECT_EQ(user.IP, "10.0.0.1");
    EXPECT_TRUE(user.HasWhois);
    EXPECT_EQ(user.AddressThread, nullptr);
    EXPECT_EQ(user.WhoisText, nullptr) << "the loader creates a list only for a set flag";
}

// New records go in at the head, so a walk meets the newest first: PC3, PC2, PC1. Names compare
// case-sensitively, and removing an unknown name changes nothing.
TEST(ServerListTest, ChainsInsertAtHeadFindExactlyAndRemoveOnlyWhatIsThere) {
    UserChain users;
    AddUserNode(users, "PC1", nullptr, nullptr, nullptr);
    AddUserNode(users, "PC2", nullptr, nullptr, nullptr);
    AddUserNode(users, "PC3", nullptr, nullptr, nullptr);
    std::vector<std::string> order;
    ForEachNode(users, [&](UserNodeT& u) { order.push_back(u.Name); });
    EXPECT_EQ(order, (std::vector<std::string>{"PC3", "PC2", "PC1"}));
    // A record is born marked as seen.
    EXPECT_TRUE(users->Seen);

    EXPECT_NE(FindUserNode(users, "PC2"), nullptr);
    EXPECT_EQ(FindUserNode(users, "pc2"), nullptr);

    RemoveUserNode(users, "pc2");
    RemoveUserNode(users, "nobody");
    order.clear();
    ForEachNode(users, [&](UserNodeT& u) { order.push_back(u.Name); });
    EXPECT_EQ(order.size(), 3u);

    RemoveUserNode(users, "PC2");
    order.clear();
    ForEachNode(users, [&](UserNodeT& u) { order.push_back(u.Name); });
    EXPECT_EQ(order, (std::vector<std::string>{"PC3", "PC1"}));
    // Removing the last records leaves the chain itself null, so an empty chain can be recognised
    // by comparing it with nullptr.
    RemoveUserNode(users, "PC3");
    RemoveUserNode(users, "PC1");
    EXPECT_EQ(users, nullptr);
}

// Collects names by walking the links from the head, which gives the tests a view of the chain
// independent of lookup by name.
std::vector<std::string> Names(const FileChain& chain) {
    std::vector<std::string> names;
    ForEachNode(chain, [&](FileNodeT& f) { names.push_back(f.Name); });
    return names;
}

TEST(ServerListTest, LookupsFollowTheChainThroughRemovalsAtEveryPlace) {
    // Removing the head, a middle and the tail record keeps the links both ways and the index in
    // step with the chain: what is found is exactly what a walk finds.
    const struct {
        const char* remove;
        std::vector<std::string> left;
    } cases[] = {
        {"/d", {"/c", "/b", "/a"}},
        {"/b", {"/d", "/c", "/a"}},
        {"/a", {"/d", "/c", "/b"}},
    };
    for (const auto& c : cases) {
        // Adding /a to /d in this order gives the chain /d, /c, /b, /a, so the rows remove the
        // head, a middle record and the tail.
        FileChain files;
        for (const char* name : {"/a", "/b", "/c", "/d"})
            AddFileNode(files, name, nullptr, nullptr, nullptr);
        RemoveFileNode(files, c.remove);
        EXPECT_EQ(Names(files), c.left) << c.remove;
        EXPECT_EQ(FindFileNode(files, c.remove), nullptr) << c.remove;
        for (const auto& name : c.left) {
            const FileNodeT* found = FindFileNode(files, name);
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(found->Name, name);
        }
        // Relinking after a removal: the new record is the head and is found.
        FileNodeT* again = AddFileNode(files, c.remove, nullptr, nullptr, nullptr);
        EXPECT_EQ(files.get(), again);
        EXPECT_EQ(FindFileNode(files, c.remove), again);
        EXPECT_EQ(Names(files).size(), 4u);
    }
}

// Duplicate names are allowed in a chain. A lookup answers with the most recently added one, and
// each removal takes away just that one, so two removals are needed before /same is gone and
// /other is left alone.
TEST(ServerListTest, ASecondRecordOfOneNameIsFoundNewestFirst) {
    FileChain files;
    FileNodeT* older = AddFileNode(files, "/same", nullptr, nullptr, nullptr);
    AddFileNode(files, "/other", nullptr, nullptr, nullptr);
    FileNodeT* newer = AddFileNode(files, "/same", nullptr, nullptr, nullptr);
    EXPECT_EQ(FindFileNode(files, "/same"), newer);
    RemoveFileNode(files, "/same");
    EXPECT_EQ(FindFileNode(files, "/same"), older) << "the older one answers once the newer is gone";
    RemoveFileNode(files, "/same");
    EXPECT_EQ(FindFileNode(files, "/same"), nullptr);
    EXPECT_EQ(Names(files), std::vector<std::string>{"/other"});
}

TEST(ServerListTest, ResetEmptiesChainAndIndexAndLongChainsReleaseWithoutRecursion) {
    UserChain users;
    UserNodeT* u = AddUserNode(users, "PC1", nullptr, nullptr, nullptr);
    // With this many linked records, a release in which each one destroyed its successor would
    // nest 200000 calls deep and could exhaust the stack; the chain has to be taken apart in a
    // loop.
    for (int i = 0; i < 200000; ++i)
        AddShareNode(u->Shares, "s" + std::to_string(i), nullptr, nullptr, nullptr);
    AddFileNode(u->Shares->Files, "/f", nullptr, nullptr, nullptr);
    // Resetting the top chain releases the shares and the file below it too. Afterwards the old
    // name must not be found, and the same variable must accept new records.
    users.reset();
    EXPECT_EQ(users, nullptr);
    EXPECT_EQ(FindUserNode(users, "PC1"), nullptr);
    EXPECT_NE(AddUserNode(users, "PC1", nullptr, nullptr, nullptr), nullptr);
}

TEST(ServerListTest, MarkAllUnseenReachesEveryLevel) {
    FakeView view;
    ConnectionModel model(view);
    ServerNodeT& s = model.AddComputer("", "", false);
    UserNodeT* u = AddUserNode(s.Users, "PC1", nullptr, nullptr, nullptr);
    ShareNodeT* sh = AddShareNode(u->Shares, "docs", nullptr, nullptr, nullptr);
    FileNodeT* f = AddFileNode(sh->Files, "/a", nullptr, nullptr, nullptr);
    // New records start out seen, so the false values below can come only from this call. It
    // covers users, shares and files but leaves the computer's Online flag alone.
    MarkAllUnseen(s);
    EXPECT_FALSE(u->Seen);
    EXPECT_FALSE(sh->Seen);
    EXPECT_FALSE(f->Seen);
    EXPECT_TRUE(s.Online);
}

TEST(NodeTreeTest, ChildrenKeepInsertionOrderAndLevels) {
    NodeTree tree(false);
    TreeNode& root = tree.AddRoot("", nullptr);
    // Added before a-user on purpose: siblings stay in the order of insertion and are not sorted
    // by text.
    TreeNode& a = tree.AddChild(root, "b-user", nullptr);
    tree.AddChild(root, "a-user", nullptr);
    TreeNode& share = tree.AddChild(a, "docs", nullptr);
    TreeNode& file = tree.AddChild(share, "/f", nullptr);
    EXPECT_EQ(root.Children()[0]->Text(), "b-user");
    EXPECT_EQ(root.Children()[1]->Text(), "a-user");
    EXPECT_EQ(file.Level(), 3);
    EXPECT_EQ(tree.NodeCount(), 5u);

    // Expands every ancestor of the file but not the file itself. Levels count from 0 at the root,
    // so the file three steps down is at level 3.
    tree.MakeVisible(file);
    EXPECT_TRUE(root.Expanded);
    EXPECT_TRUE(share.Expanded);
    EXPECT_FALSE(file.Expanded);

    // The selected node is not the one deleted but lies two levels below it; the selection must
    // still be cleared. Deleting this user removes three of the five nodes.
    tree.Select(&file);
    tree.Delete(a);
    EXPECT_EQ(tree.Selected(), nullptr) << "a deleted selection is gone";
    EXPECT_EQ(tree.NodeCount(), 2u);
}

TEST(NodeTreeTest, OwningTreeReleasesObjectsWithTheirNodesOtherTreeNever) {
    // ASan proves the releases: nothing leaks, nothing is released twice.
    NodeTree current(false), former(true);
    // The computer's object lives on the stack and hangs on both roots, so even the owning tree
    // must not release what a root refers to.
    TServer server("", false);
    TreeNode& cRoot = current.AddRoot("", &server);
    TreeNode& fRoot = former.AddRoot("", &server);
    // One object is shared by a node in each tree. Just the history tree may release it, which is
    // why it must outlive the current node deleted below.
    auto* share = new TShare("docs", false, 1);
    TreeNode& cShare = current.AddChild(cRoot, "docs", share);
    former.AddChild(fRoot, "docs", share);
    current.Delete(cShare);
    EXPECT_EQ(share->Name, "docs") << "removing a current node never releases";

    former.AddChild(*fRoot.Children()[0], "/f", new TFile("/f", false, 1));
    // Releases the objects below the node and sets their pointers to null, so that destroying the
    // tree later does not release them again; the nodes themselves remain.
    FreeSubtreeData(fRoot);
    EXPECT_EQ(fRoot.Children()[0]->Data(), nullptr);
    EXPECT_EQ(fRoot.Children()[0]->Children()[0]->Data(), nullptr);
    EXPECT_EQ(fRoot.Data(), &server) << "the node's own object stays";
    EXPECT_EQ(former.NodeCount(), 3u) << "all nodes stay";
}

TEST(NodeTreeTest, MarkSubtreeKickedReachesEveryDescendantOnly) {
    NodeTree tree(true);
    TUser user("", "PC1", "a", false, 1, nullptr);
    TreeNode& u = tree.AddRoot("PC1", &user);
    TreeNode& s = tree.AddChild(u, "docs", new TShare("docs", false, 1));
    tree.AddChild(s, "/f", new TFile("/f", false, 1));
    // The starting node's own object is left as it was, so a caller that wants the user marked as
    // kicked must set that status separately.
    MarkSubtreeKicked(u);
    EXPECT_EQ(user.ExitStatus, ConnectionStatus::LoggedOff);
    EXPECT_EQ(s.Data()->ExitStatus, ConnectionStatus::Kicked);
    EXPECT_EQ(s.Children()[0]->Data()->ExitStatus, ConnectionStatus::Kicked);
}

TEST(CounterTest, IconSwitchesOnlyOnTheStepsToOneAndToZero) {
    FakeView view;
    ConnectionModel model(view);
    // Going from 2 back to 1 switches nothing because the count was not 0 before, and setting 0
    // twice does not repeat the idle icon.
    for (int n : {1, 2, 1, 0, 0, 3, 0})
        model.SetCurrentUserCount(n);
    // 0->1 busy, 1->0 idle, 0->3 none (only a step to 1 from 0 switches), 3->0 idle.
    EXPECT_EQ(view.icons, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(model.CurrentUserCount(), 0);
}

TEST(ModelTest, AddComputerMakesRootEntriesWithTheComputerImage) {
    FakeView view;
    ConnectionModel model(view);
    ServerNodeT& a = model.AddComputer("", "", false);
    // Adding a second computer puts it at the head of the list, while the reference to the first
    // one stays usable.
    ServerNodeT& b = model.AddComputer("\\\\B", "pw", true);
    EXPECT_EQ(model.ServerList.get(), &b);
    EXPECT_EQ(b.Password, "pw");
    EXPECT_TRUE(b.Server->ViaAgent);
    // The list record owns the computer's object, and the root nodes of both trees merely point to
    // it.
    EXPECT_EQ(a.CurrentNode->Data(), a.Server.get());
    EXPECT_EQ(a.FormerNode->Data(), a.Server.get());
    EXPECT_EQ(b.FormerNode->ImageIndex, image::kComputer);
    EXPECT_EQ(model.TreeViewCurrent.Roots().size(), 2u);
}

}  // namespace
}  // namespace vantry::test
