// The disconnect list: its file, its matching rules and its edits from the main window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/Model.h"
#include "core/Server.h"
#include "policy/KickList.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// Exercises a list of name and address pairs from three sides. The file tests write raw bytes into
// a temporary directory, load them, and read back what Save produced. The plain tests work on a
// list in memory and compare its entries and the messages sent to a fake message box. The main
// window tests build both connection trees around one user, select nodes and let the list take the
// name and address from the selection.
class KickListFileTest : public ::testing::Test {
  protected:
    KickListFileTest() {
        // mkdtemp replaces the X characters in place, so the template must be a writable array. It
        // returns a pointer into that array, which dir copies before the array goes away.
        char tmpl[] = "/tmp/vantry-kicklist-XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/KickList.dat";
    }
    ~KickListFileTest() override { fs::remove_all(dir); }
    // Binary mode keeps CR and LF as given. The temporary stream closes at the end of the
    // statement, so the text is on file before a test calls Load.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir, path;
};

// A name without a following line, like BOB, is dropped, but an empty second line counts as an
// address, so "A" loads with "".
TEST_F(KickListFileTest, LineParsAreReadAndAnOddLastLineIsDropped) {
    const struct {
        const char* text;
        std::vector<KickEntry> entries;
    } cases[] = {
        {"", {}},
        {"ALICE\r\nI don't know\r\n", {{"ALICE", "I don't know"}}},
        {"ALICE\r\n10.0.0.5\r\nBOB\r\n", {{"ALICE", "10.0.0.5"}}},
        {"A\n1\nA\n2\n", {{"A", "1"}, {"A", "2"}}},  // LF alone; duplicates load as they are
        {"A\r\n\r\n", {{"A", ""}}},
    };
    for (const auto& c : cases) {
        Write(c.text);
        TKickList list;
        list.Load(path);
        EXPECT_EQ(list.Entries, c.entries) << c.text;
    }
}

TEST_F(KickListFileTest, MissingFileIsAnEmptyListAndSaveWritesCrLfPairs) {
    TKickList list;
    list.Load(path);
    EXPECT_TRUE(list.Entries.empty());
    list.Entries = {{"ALICE", "10.0.0.5"}, {"bob", "I don't know"}};
    ASSERT_TRUE(list.Save(path));
    EXPECT_EQ(Read(), "ALICE\r\n10.0.0.5\r\nbob\r\nI don't know\r\n");
    // A successful save must leave no ".new" file beside the list.
    EXPECT_FALSE(fs::exists(path + ".new"));
    // Saving an empty list still succeeds and replaces the two earlier pairs with an empty file.
    list.Entries.clear();
    ASSERT_TRUE(list.Save(path));
    EXPECT_EQ(Read(), "");
}

TEST(KickListTest, AddressMatchIsExactNameMatchIgnoresCase) {
    TKickList list;
    list.Entries = {{"ALICE", "I don't know"}, {"CAROL", "10.0.0.5"}};
    EXPECT_FALSE(list.IsInKickList("10.0.0.50"));
    EXPECT_TRUE(list.IsInKickList("10.0.0.5"));
    EXPECT_FALSE(list.IsInKickList("i don't know"));

    list.UpdateKickListAddress("alice", "10.0.0.9");
    EXPECT_EQ(list.Entries[0].Address, "10.0.0.9");
    EXPECT_TRUE(list.IsInKickList("10.0.0.9"));
    list.UpdateKickListAddress("alice", "Not known");
    EXPECT_TRUE(list.IsInKickList("Not known")) << "a failed resolution catches other failures too";
    list.UpdateKickListAddress("dave", "10.0.0.1");
    EXPECT_FALSE(list.IsInKickList("10.0.0.1"));
}

// "Bob" becomes BOB and meets the existing entry, so one message appears and the first address
// stays. The empty name is refused without a message, which is why one text is expected in all.
TEST(KickListTest, TypedNamesAreUpperCasedAndUnique) {
    TKickList list;
    FakeMessageBox box;
    list.AddTyped("bob", "10.1.1.1", box);
    list.AddTyped("Bob", "x", box);
    list.AddTyped("", "y", box);
    list.AddTyped("äb", "z", box);
    ASSERT_EQ(list.Entries.size(), 2u);
    EXPECT_EQ(list.Entries[0], (KickEntry{"BOB", "10.1.1.1"}));
    EXPECT_EQ(list.Entries[1].Name, "äB") << "only a to z change";
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"User already in kicklist!"}));
}

// BeginEdit keeps a copy that EndEdit(false) restores, undoing direct changes to Entries as well
// as typed ones. EndEdit(true) keeps the changes, so two entries less one leave one.
TEST(KickListTest, ClosingWithoutOkPutsEverythingBack) {
    TKickList list;
    FakeMessageBox box;
    list.Entries = {{"A", "1"}, {"B", "2"}};
    list.BeginEdit();
    list.Entries.clear();
    list.AddTyped("c", "3", box);
    list.EndEdit(false);
    EXPECT_EQ(list.Entries, (std::vector<KickEntry>{{"A", "1"}, {"B", "2"}}));
    list.BeginEdit();
    list.Entries.pop_back();
    list.EndEdit(true);
    EXPECT_EQ(list.Entries.size(), 1u);
}

class KickListMainWindowTest : public ::testing::Test {
  protected:
    KickListMainWindowTest() : model(view) {
        ServerNodeT& s = model.AddComputer("", "", false);
        computer = s.CurrentNode;
        // The second argument and the node text are both "alice" while the third is "a", so the
        // expected entry shows that the third is not the name listed.
        alice = new TUser("", "alice", "a", false, 1, nullptr);
        alice->IP = "Not known";
        curUser = &model.TreeViewCurrent.AddChild(*s.CurrentNode, "alice", alice);
        formerUser = &model.TreeViewFormer.AddChild(*s.FormerNode, "alice", alice);
        auto* share = new TShare("docs", false, 1);
        curShare = &model.TreeViewCurrent.AddChild(*curUser, "docs", share);
        model.TreeViewFormer.AddChild(*formerUser, "docs", share);
    }
    FakeView view;
    FakeMessageBox box;
    ConnectionModel model;
    TKickList list;
    TUser* alice;
    TreeNode *computer, *curUser, *formerUser, *curShare;
};

// Six calls give five messages, since the first add with the user node selected succeeds silently.
// A selected share counts as no user, and adding and removing word that case differently.
TEST_F(KickListMainWindowTest, AddAndRemoveTheSelectedUserWithTheirMessages) {
    list.AddSelectedUser(model, Page::CurrentConnections, box);  // nothing selected
    model.TreeViewCurrent.Select(curShare);
    list.AddSelectedUser(model, Page::CurrentConnections, box);
    list.RemoveSelectedUser(model, Page::CurrentConnections, box);
    model.TreeViewCurrent.Select(curUser);
    list.RemoveSelectedUser(model, Page::CurrentConnections, box);
    list.AddSelectedUser(model, Page::CurrentConnections, box);
    list.AddSelectedUser(model, Page::CurrentConnections, box);
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{
                               "No user selected", "No user selected", "No user has been selected",
                               "User not in the Disconnect list!", "User already in the Disconnect list!"}));
    ASSERT_EQ(list.Entries.size(), 1u);
    EXPECT_EQ(list.Entries[0], (KickEntry{"alice", "I don't know"})) << "the name keeps its case";

    // Off the current page the former tree's selection counts, whatever the page.
    model.TreeViewFormer.Select(formerUser);
    // No current page is involved here: the entry added from the current tree is found again
    // through the former tree's node for the same user.
    list.RemoveSelectedUser(model, Page::Main, box);
    EXPECT_TRUE(list.Entries.empty());
    alice->IP = "Not known yet";
    list.AddSelectedUser(model, Page::FormerConnections, box);
    EXPECT_EQ(list.Entries[0].Address, "Not known yet");
}

}  // namespace
}  // namespace vantry::test
