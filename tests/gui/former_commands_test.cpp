// The history commands and the report over the model alone (no window): what goes, what stays,
// the counts, and the report's layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/Server.h"
#include "gui/FormerCommands.h"
#include "gui/FormerExport.h"
#include "gui/FormerReport.h"
#include "gui/GuiFakes.h"
#include "gui/TreeMenu.h"
#include "support/FakeNetSource.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using testing::ElementsAre;

// Builds a history tree from scripted connections in a fake share source, then runs the delete,
// clear, collapse, report, export and right-press code on it and checks what is left or written. A
// change made in the source reaches the tree at the next Tick(), so the tests alternate source
// calls and ticks before they run a command. The commands get the harness's own model, panels,
// view and box through env, which is why their effects can be read back through h. Message boxes
// are answered from h.box, and their texts are collected there.
class FormerCommandsTest : public testing::Test {
  protected:
    FormerCommandsTest() {
        source.AddShare("docs", "/srv/docs");
        source.AddShare("print", "", 1);
        h.AddComputer();
        h.settings.Siren = false;
        h.settings.PopUp = false;
    }
    // The clock moves before the tick, so what two successive ticks record lies one second apart.
    // The report and export tests count on this when they expect an exit at enter + kSecond.
    void Tick() {
        h.clock.AdvanceSeconds(1);
        h.Tick();
    }
    // Looks the root up anew at each call and dereferences it, so the tree must hold a computer.
    // With several computers it gives whichever root comes first.
    TreeNode& Computer() { return *h.model.TreeViewFormer.First(); }
    std::vector<std::string> Users() {
        std::vector<std::string> names;
        for (const auto& u : Computer().Children())
            names.push_back(u->Text() + (u->Data() && u->Data()->ExitTime == 0 ? " open" : " ended"));
        return names;
    }

    // The order of these three matters: h is built on source and env on parts of h, and members
    // are initialised in the order of their declaration.
    FakeNetSource source;
    TickHarness h{source};
    FormerCommandsEnv env{h.model, h.panels, h.view, h.box};
};

TEST_F(FormerCommandsTest, DeleteActsOnlyOnAUserThatIsNoLongerConnected) {
    source.Connect("docs", "10.0.0.1", "alice");
    Tick();
    source.Disconnect("10.0.0.1");
    Tick();
    // The same account from the same address comes back after its entry has ended. This must give
    // a second entry and leave the first one ended, so the two differ by their times alone.
    source.Connect("docs", "10.0.0.1", "alice");
    Tick();
    ASSERT_THAT(Users(), ElementsAre("10.0.0.1 ended", "10.0.0.1 open"));

    // The cases share one tree and run in order. The one that really deletes has to stay last,
    // since the others expect both entries. select is a function, so the node is looked up when
    // its case runs, not when the table is built.
    struct Case {
        const char* what;
        std::function<TreeNode*()> select;
        std::vector<std::string> users;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {"the computer: nothing", [&] { return &Computer(); }, {"10.0.0.1 ended", "10.0.0.1 open"}, {}},
        {"a share: nothing",
         [&] { return Computer().Children()[0]->Children()[0].get(); },
         {"10.0.0.1 ended", "10.0.0.1 open"},
         {}},
        {"nothing selected: nothing", [] { return nullptr; }, {"10.0.0.1 ended", "10.0.0.1 open"}, {}},
        // Same key as the ended one: only the enter time tells the open entry.
        {"the open entry: refused",
         [&] { return Computer().Children()[1].get(); },
         {"10.0.0.1 ended", "10.0.0.1 open"},
         {kActiveUserText}},
        {"the ended entry: gone", [&] { return Computer().Children()[0].get(); }, {"10.0.0.1 open"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Forget the boxes of the case before, or the refusal would be counted again in the case
        // after it.
        h.box.shown.clear();
        h.model.TreeViewFormer.Select(c.select());
        DeleteUserFromConnectionList(env);
        EXPECT_EQ(Users(), c.users);
        EXPECT_EQ(h.box.Texts(), c.boxes);
    }
    // Two entries less the one deleted; the refused and ignored attempts must not lower the count.
    EXPECT_EQ(h.model.FormerUserCount, 1);
    // The open one is still followed: it ends normally.
    source.Disconnect("10.0.0.1");
    Tick();
    EXPECT_THAT(Users(), ElementsAre("10.0.0.1 ended"));
}

TEST_F(FormerCommandsTest, DeleteOnTheFormerPageUpdatesItsCount) {
    source.Connect("docs", "10.0.0.1", "alice");
    Tick();
    source.Disconnect("10.0.0.1");
    Tick();
    // The status text belongs to the page on view, so the page is chosen before the command runs.
    h.view.page = Page::FormerConnections;
    h.model.TreeViewFormer.Select(Computer().Children()[0].get());
    DeleteUserFromConnectionList(env);
    // back() on an empty vector is undefined, so the test stops here if no text was ever set for
    // this panel.
    ASSERT_FALSE(h.view.statusPanels[1].empty());
    EXPECT_EQ(h.view.statusPanels[1].back(), "Number of former users: 0");
}

TEST_F(FormerCommandsTest, ClearKeepsComputersAndOpenConnectionsAndMatchesTheCounts) {
    // alice stays with one share open and one left; bob has gone; a second computer has nobody.
    h.AddComputer("PC2");
    source.computers["PC2"].shares.push_back({"data", "/data", "", 0, {}});
    source.Connect("docs", "10.0.0.1", "alice");
    source.Connect("print", "10.0.0.1", "alice");
    source.Connect("docs", "10.0.0.2", "bob");
    Tick();
    source.Disconnect("10.0.0.2");
    // Index 1 is "print", the second share added by the fixture. Emptying its list ends one of
    // alice's two connections, while Disconnect would name her whole address.
    source.Local().shares[1].connections.clear();  // alice leaves the printer only
    Tick();
    h.view.page = Page::FormerConnections;

    // With No as the answer nothing may go: alice and bob both still count.
    h.box.answers = {BoxAnswer::No};
    ClearFormerConnections(env);
    EXPECT_EQ(h.model.FormerUserCount, 2);

    h.box.answers = {BoxAnswer::Yes};
    ClearFormerConnections(env);

    ASSERT_EQ(h.model.TreeViewFormer.Roots().size(), 2u);
    TreeNode* local = nullptr;
    // The local computer is the root with an empty name. It is searched for by that name, so the
    // test does not depend on the order of the roots.
    for (const auto& root : h.model.TreeViewFormer.Roots()) {
        if (root->Text().empty())
            local = root.get();
    }
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(local->Count(), 1u);
    const TreeNode& alice = *local->Children()[0];
    EXPECT_EQ(alice.Text(), "10.0.0.1");
    // Clearing works below the user level too: alice stays because she is connected, but her ended
    // "print" entry is taken out from under her.
    ASSERT_EQ(alice.Count(), 1u);
    EXPECT_EQ(alice.Children()[0]->Text(), "docs");
    // Once the ended users are gone, the history holds just the connected ones: 2 less bob is 1.
    EXPECT_EQ(h.model.FormerUserCount, h.model.CurrentUserCount());
    EXPECT_EQ(h.view.statusPanels[1].back(), "Number of former users: 1");
    EXPECT_EQ(h.model.TreeViewFormer.Selected(), h.model.TreeViewFormer.First());

    // What stayed is still the live connection.
    source.Disconnect("10.0.0.1");
    Tick();
    EXPECT_EQ(h.model.CurrentUserCount(), 0);
    // The reference was taken before this tick, so the exit must be written into the very node
    // that survived the clearing, not into a new one.
    EXPECT_NE(alice.Data()->ExitTime, 0);
}

TEST_F(FormerCommandsTest, CollapseFoldsEveryFormerNodeAndShowsTheSelection) {
    source.Connect("docs", "10.0.0.1", "alice");
    Tick();
    h.model.TreeViewFormer.FullExpand();
    // The tree of current connections is opened as well, to show further down that the command
    // leaves it alone.
    h.model.TreeViewCurrent.FullExpand();
    h.model.TreeViewFormer.Select(Computer().Children()[0].get());
    // Emptied first, so that the "?" expected below can come only from the command filling the
    // panel for the selected, still open user.
    h.panels.Former = {};

    CollapseFormerConnections(env);

    EXPECT_FALSE(Computer().Expanded);
    EXPECT_FALSE(Computer().Children()[0]->Expanded);
    EXPECT_TRUE(h.model.TreeViewCurrent.First()->Expanded);
    EXPECT_EQ(h.panels.Former.ExStFoLabel, "?");
}

TEST_F(FormerCommandsTest, ReportLinesFollowTheTreeWithTheirIndentsAndGaps) {
    source.Connect("docs", "10.0.0.1", "alice");
    source.OpenFile("/srv/docs/a.txt", "alice", "docs");
    Tick();
    ReportFormat format;
    // Time stamps count in days, so 86400 turns them into seconds; the remainder keeps the text
    // short. A stamp of 2.5 gives 216000 seconds and so "T16000".
    format.DateTime = [](TimeStamp t) {
        return "T" + std::to_string(static_cast<long long>(t * 86400) % 100000);
    };
    format.ComputerName = [](const TreeNode& n) { return n.Text().empty() ? std::string("HOST") : n.Text(); };
    // The user's enter time also serves as the time of the report, so the heading and the enter
    // columns all show the same text.
    const TimeStamp enter = h.model.TreeViewFormer.First()->Children()[0]->Data()->EnterTime;
    const std::string in = format.DateTime(enter);
    // Five spaces follow each column, the last one included, so the expected lines end in blanks.
    const std::string gap = "     ";

    // Open: exit date-time and exit status are "?".
    EXPECT_THAT(FormerReport(h.model.TreeViewFormer, format, enter),
                ElementsAre("Log file generated by Vantry on " + in, "", "HOST" + gap,
                            "10.0.0.1" + gap + "alice" + gap + kNotKnownYet + gap + kNotKnownYet + gap + in +
                                gap + "?" + gap + "Program started" + gap + "?" + gap,
                            std::string(10, ' ') + "docs" + gap + in + gap + "?" + gap,
                            std::string(25, ' ') + "/srv/docs/a.txt" + gap + in + gap + "?" + gap));

    source.Disconnect("10.0.0.1");
    Tick();
    const std::string out = format.DateTime(enter + kSecond);
    const std::vector<std::string> ended = FormerReport(h.model.TreeViewFormer, format, enter);
    // Heading, blank line, computer, user, share and file make six lines, which puts the user at
    // index 3 and the file at index 5.
    ASSERT_EQ(ended.size(), 6u);
    // An address never found by the time the user left is "Not known".
    EXPECT_EQ(ended[3], "10.0.0.1" + gap + "alice" + gap + kNotKnown + gap + kNotKnown + gap + in + gap +
                            out + gap + "Program started" + gap + "Logged off" + gap);
    // The file was never closed by itself; it takes its exit time from the tick that saw the user
    // leave.
    EXPECT_EQ(ended[5], std::string(25, ' ') + "/srv/docs/a.txt" + gap + in + gap + out + gap);
}

TEST_F(FormerCommandsTest, ReportIsWrittenWithCrLfAndAWriteErrorIsToldApart) {
    TempFolder out;
    // Each line gets its own line end, the last one too, and an empty string becomes a bare CR LF.
    // A missing folder is not created: the call returns false.
    EXPECT_TRUE(WriteReport(out / "r.txt", {"a", "", "b"}));
    EXPECT_EQ(PrivateFolders::ReadFile(out / "r.txt"), "a\r\n\r\nb\r\n");
    EXPECT_FALSE(WriteReport(out / "no-such-folder/r.txt", {"a"}));
}

// RFC 4180 read back: quoted fields with doubled quotes and line breaks inside.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Starts with one open row, to which finished fields are added.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one character, and the second is skipped.
            // This test must come before the one for a single quote, or "say ""hi""" would end its
            // quoting after the first word.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            // A moved-from string has no specified content, so it is emptied before the next
            // field.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Outside quotes, CR and LF together end the row and open the next. Inside quotes they
            // never get here and stay part of the field.
            rows.back().push_back(std::move(field));
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The line end of the last row has already opened another one, which is dropped while it is
    // empty.
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

TEST_F(FormerCommandsTest, ExportsAsCsvAndJsonReadBackOneRowPerUserShareAndFile) {
    // One client still connected with a file open, one that left; its account is hostile.
    const std::string hostile = "=HYPERLINK(\"x\"),\nend";
    source.Connect("docs", "10.0.0.1", "alice");
    source.OpenFile("/srv/docs/a.txt", "alice", "docs");
    // This account name begins like a formula and holds quotes, a comma and a line break, so it
    // puts the CSV rules to work together in one field.
    source.Connect("print", "10.0.0.2", hostile);
    Tick();
    source.Disconnect("10.0.0.2");
    Tick();
    ExportFormat format;
    format.Iso = [](TimeStamp t) { return "T" + std::to_string(static_cast<long long>(t * 86400) % 100000); };
    format.ComputerName = [](const TreeNode& n) { return n.Text().empty() ? std::string("HOST") : n.Text(); };
    const TimeStamp enter = Computer().Children()[0]->Data()->EnterTime;
    const std::string in = format.Iso(enter);
    const std::string out = format.Iso(enter + kSecond);

    // A user gives one row, and each share and file below gives a further row that repeats the
    // user's columns: three rows for alice, two for the other client.
    const std::vector<std::vector<std::string>> expected = {
        {"HOST", "10.0.0.1", "alice", kNotKnownYet, kNotKnownYet, "", "", in, "", "Program started", ""},
        {"HOST", "10.0.0.1", "alice", kNotKnownYet, kNotKnownYet, "docs", "", in, "", "Program started", ""},
        {"HOST", "10.0.0.1", "alice", kNotKnownYet, kNotKnownYet, "docs", "/srv/docs/a.txt", in, "",
         "Program started", ""},
        {"HOST", "10.0.0.2", hostile, kNotKnown, kNotKnown, "", "", in, out, "Program started", "Logged off"},
        {"HOST", "10.0.0.2", hostile, kNotKnown, kNotKnown, "print", "", in, out, "Program started",
         "Logged off"},
    };
    const std::vector<std::vector<std::string>> csv = ParseCsv(FormerCsv(h.model.TreeViewFormer, format));
    // The extra row is the header with the column names.
    ASSERT_EQ(csv.size(), expected.size() + 1) << FormerCsv(h.model.TreeViewFormer, format);
    EXPECT_EQ(csv[0], std::vector<std::string>(std::begin(kExportColumns), std::end(kExportColumns)));
    for (std::size_t r = 0; r < expected.size(); ++r) {
        // The apostrophe belongs to the CSV text alone, so it goes into a copy; the JSON check
        // below compares with the unchanged name.
        std::vector<std::string> row = expected[r];
        if (row[2] == hostile)
            row[2] = "'" + hostile;  // never a formula in a spreadsheet
        EXPECT_EQ(csv[r + 1], row) << "row " << r;
    }

    const nlohmann::json json = nlohmann::json::parse(FormerJson(h.model.TreeViewFormer, format));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        for (std::size_t c = 0; c < std::size(kExportColumns); ++c) {
            const nlohmann::json& value = json[r][kExportColumns[c]];
            // Column 8 is the exit time, left empty in the expected rows of a connected user. For
            // such a user the JSON has null in columns 8 and 10, whereas an empty share or file
            // name stays an empty string.
            const bool open = expected[r][8].empty();
            if (open && (c == 8 || c == 10)) {
                EXPECT_TRUE(value.is_null()) << r << " " << kExportColumns[c];
            } else {
                EXPECT_EQ(value.get<std::string>(), expected[r][c]) << r << " " << kExportColumns[c];
            }
        }
    }
}

TEST(FormerExportTest, CsvFieldsQuoteWhatNeedsItAndDisarmFormulas) {
    // A leading =, +, -, @ or tab gets an apostrophe, which by itself calls for no quotes. Commas,
    // quotes and line breaks cause quoting, with inner quotes doubled.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1+2", "'=1+2"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"", ""},
        {"10.0.0.1", "10.0.0.1"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CsvField(in), out) << in;
}

TEST_F(FormerCommandsTest, RightPressChoosesTheMenuByWhatIsUnderTheMouse) {
    source.Connect("docs", "10.0.0.1", "alice");
    source.OpenFile("/srv/docs/a.txt", "alice", "docs");
    Tick();
    NodeTree& former = h.model.TreeViewFormer;
    TreeNode* user = Computer().Children()[0].get();
    TreeNode* share = user->Children()[0].get();
    TreeNode* file = share->Children()[0].get();
    struct Case {
        const char* what;
        TreeNode* preselected;
        TreeNode* under;
        TreeMenuKind menu;
        TreeNode* selectedAfter;
    };
    // A press on a node selects it even where no menu follows. A press on empty space keeps the
    // selection but brings no menu.
    const Case cases[] = {
        {"user", nullptr, user, TreeMenuKind::User, user},
        {"file", nullptr, file, TreeMenuKind::File, file},
        {"share", nullptr, share, TreeMenuKind::None, share},
        {"computer", nullptr, &Computer(), TreeMenuKind::None, &Computer()},
        {"empty space, user selected", user, nullptr, TreeMenuKind::None, user},
        {"empty space, nothing selected", nullptr, nullptr, TreeMenuKind::None, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Selecting nullptr clears what the case before has left selected.
        former.Select(c.preselected);
        const TreeMenuChoice choice = TreeRightPress(former, c.under);
        EXPECT_EQ(choice.Menu, c.menu);
        EXPECT_EQ(former.Selected(), c.selectedAfter);
        EXPECT_EQ(choice.HasSelection, c.selectedAfter != nullptr);
        EXPECT_FALSE(choice.DeleteEnabled);  // everything is still open
    }
    source.Disconnect("10.0.0.1");
    Tick();
    // The same node, now ended, may be deleted; the computer may not, though nobody is connected
    // to it any more.
    EXPECT_TRUE(TreeRightPress(former, user).DeleteEnabled);
    EXPECT_FALSE(TreeRightPress(former, &Computer()).DeleteEnabled);
}

}  // namespace
}  // namespace vantry::test
