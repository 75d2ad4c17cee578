// The Shares tab's share list and its properties rules, and opening a client computer or a file
// through the desktop's shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Diagnostic.h"
#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/SharesView.h"
#include "support/FakeNetSource.h"
#include "support/FakeProcessRunner.h"
#include "support/FakeView.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

namespace fs = std::filesystem;

// Drives the share list, the share properties rules and the opening of computers and files against
// fakes, so no network, desktop or real process is needed. A test first scripts a fake with rows,
// result codes or process answers, then calls the function under test, then compares both what
// came back and what the fake recorded. The opening tests work at two levels: OpenComputer and
// OpenFile run against a recording shell that returns a chosen code, and XdgShell runs against a
// process runner that returns a chosen outcome. The row below has an empty name, which stands for
// the local computer in the list and properties tests.
const ServerListRow kLocalRow{"", image::kComputer, image::kOverlayNone};

class ShareList : public ::testing::Test {
  protected:
    // Six shares are registered and only docs, laser and public should survive the filter. The
    // shares without a fourth argument belong to the local computer, which AddComputer then puts
    // in the model.
    ShareList() {
        src.AddShare("IPC$", "", 3).remark = "IPC Service";
        src.AddShare("docs", "/srv/docs").remark = "Documents";
        src.AddShare("laser", "laser", 1).remark = "Laser printer";
        src.AddShare("scanner", "/dev/scan", 2);        // a device: left out
        // The type is judged as a signed 16-bit value: 0x8000 becomes -32768, so it must not pass
        // as a folder just because its low bits are zero.
        src.AddShare("hidden", "/srv/hidden", 0x8000);  // not 0 or 1 as a signed 16-bit number
        src.AddShare("public", "/srv/public");
        h.AddComputer();
    }
    // Must be declared before the harness, which is built from a reference to it; members are
    // initialised in declaration order and destroyed in reverse.
    FakeNetSource src;
    TickHarness h{src};
};

TEST_F(ShareList, FoldersAndQueuesInListingOrderWithoutIpc) {
    // Each row is path, image, name and remark. Type 0 gives the disk image and type 1 the printer
    // image, and the order is that of the AddShare calls, not alphabetical or grouped by type.
    const std::vector<ShareRow> expected = {
        {"/srv/docs", image::kDiskShare, "docs", "Documents"},
        {"laser", image::kPrintShare, "laser", "Laser printer"},
        {"/srv/public", image::kDiskShare, "public", ""},
    };
    EXPECT_EQ(ServerListViewChange(h.model.ServerList, true, &kLocalRow), expected);
    // The trailing space is part of the expected text: the fake logs the call name, a space and
    // the computer name, which is empty here. Using front() also requires that nothing was asked
    // of the source before the listing began.
    EXPECT_EQ(src.calls.front(), "SharesInit ") << "the local computer is the null net string";
    // A listing that was opened successfully has to be released exactly once.
    EXPECT_EQ(src.CallCount("SharesExit"), 1);
}

TEST_F(ShareList, NamedComputerIsListedUnderItsName) {
    // The fourth argument ties the share to the other computer. The local shares from the fixture
    // still exist, so the single expected row also shows that the two lists are not mixed.
    src.AddShare("data", "/data", 0, "\\\\PC2");
    h.AddComputer("\\\\PC2");
    const ServerListRow row{"\\\\PC2", image::kComputer, image::kOverlayNone};
    const std::vector<ShareRow> expected = {{"/data", image::kDiskShare, "data", ""}};
    EXPECT_EQ(ServerListViewChange(h.model.ServerList, true, &row), expected);
    EXPECT_EQ(src.calls.front(), "SharesInit \\\\PC2");
}

TEST_F(ShareList, NothingIsAskedForWithoutASelectedOnlineRow) {
    const ServerListRow offline{"", image::kComputer, image::kOverlayOffline};
    // The model holds only the local computer, so this row looks online but matches no entry.
    const ServerListRow unknown{"\\\\GONE", image::kComputer, image::kOverlayNone};
    struct Case {
        const char* what;
        bool selectionChanged;
        const ServerListRow* row;
    } const cases[] = {
        {"not a change of selection", false, &kLocalRow},
        {"no row selected", true, nullptr},
        {"computer marked off line", true, &offline},
        {"row of no computer", true, &unknown},
    };
    // The fixture's call log is not cleared between cases, so a zero count after each one covers
    // all the cases before it too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(ServerListViewChange(h.model.ServerList, c.selectionChanged, c.row).empty());
        EXPECT_EQ(src.CallCount("Shares"), 0);
    }
}

TEST_F(ShareList, FailedListingIsNotReleased) {
    // A failing start leaves no listing to free, so the result must be an empty list with no
    // SharesExit call.
    src.Local().sharesInit = -53;
    EXPECT_TRUE(ServerListViewChange(h.model.ServerList, true, &kLocalRow).empty());
    EXPECT_EQ(src.CallCount("SharesExit"), 0);
}

TEST_F(ShareList, FailedReleaseIsFatal) {
    // Here the listing itself succeeds and only its release fails. That must surface as an
    // exception even though the rows were already read.
    src.Local().sharesExit = -1;
    try {
        ServerListViewChange(h.model.ServerList, true, &kLocalRow);
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // fails the test through the framework.
        FAIL() << "no DiagnosticFailure";
    } catch (const DiagnosticFailure& failure) {
        EXPECT_STREQ(failure.what(), "Debug: SharesExit");
    }
}

TEST(ShareProperties, PathRule) {
    // A folder path gains a slash unless it is empty or already ends in one, so "/srv/docs"
    // becomes "/srv/docs/" while "/" stays "/". A print queue's path is shown unchanged, even when
    // it looks like a folder.
    struct Case {
        std::string path;
        int image;
        std::string shown;
    } const cases[] = {
        {"/srv/docs", image::kDiskShare, "/srv/docs/"},
        {"/", image::kDiskShare, "/"},
        {"/srv/docs/", image::kDiskShare, "/srv/docs/"},
        {"docs", image::kDiskShare, "docs/"},
        {"", image::kDiskShare, ""},
        {"laser", image::kPrintShare, "laser"},
        {"/var/spool/samba", image::kPrintShare, "/var/spool/samba"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SharePropertiesPath({c.path, c.image, "name", ""}), c.shown)
            << c.path << " image " << c.image;
    }
}

TEST(ShareProperties, OfferedForTheLocalComputerOnly) {
    const ServerListRow named{"\\\\PC2", image::kComputer, image::kOverlayNone};
    EXPECT_TRUE(SharePropertiesEnabled(&kLocalRow));
    EXPECT_FALSE(SharePropertiesEnabled(&named));
    EXPECT_FALSE(SharePropertiesEnabled(nullptr));
}

// ---- Opening a computer or a file ------------------------------------------------------------

class FakeShell final : public IShell {
  public:
    // Returned by both calls, so one assignment sets the outcome for a URL and for a path alike.
    // Each call is logged before returning, which lets a test tell a refused request from one that
    // failed.
    int result = shellerr::kOk;
    std::vector<std::string> urls, paths;
    int OpenUrl(const std::string& url) override {
        urls.push_back(url);
        return result;
    }
    int OpenPath(const std::string& path) override {
        paths.push_back(path);
        return result;
    }
};

TEST(OpenComputerAndFile, MessagesForEachResult) {
    // An empty list means that no box may appear. A missing file is reported for a file but stays
    // silent for a computer, and codes without a message of their own, such as 8 and 42, are
    // silent for both.
    struct Case {
        int result;
        std::vector<std::string> computer, file;
    } const cases[] = {
        {shellerr::kOk, {}, {}},
        {shellerr::kFileNotFound, {}, {"File not found"}},
        {shellerr::kPathNotFound, {"Path not found"}, {"Path not found"}},
        {shellerr::kAccessDenied, {"Computer is not accessible"}, {"Computer is not accessible"}},
        {shellerr::kTimedOut, {"Computer is not accessible"}, {"Computer is not accessible"}},
        {shellerr::kShareViolation, {"Share violation"}, {"Share violation"}},
        {8, {}, {}},
        {shellerr::kNoAssociation, {kNoProgramForComputer}, {kNoProgramForFile}},
        {42, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result));
        FakeShell shell;
        shell.result = c.result;
        // Separate boxes keep the two sets of messages apart, since the same result can need
        // different texts.
        FakeMessageBox computerBox, fileBox;
        OpenComputer(shell, computerBox, "PC1");
        OpenFile(shell, fileBox, "/srv/docs/a.txt");
        EXPECT_EQ(computerBox.Texts(), c.computer);
        EXPECT_EQ(fileBox.Texts(), c.file);
        for (const auto& [kind, text] : computerBox.shown)
            EXPECT_EQ(kind, BoxKind::Information) << text;
        // The path reaches the shell once and unaltered, whatever the result.
        EXPECT_EQ(shell.paths, std::vector<std::string>{"/srv/docs/a.txt"});
    }
}

TEST(OpenComputerAndFile, ComputerNameBecomesTheHostOfTheUrlOrIsRefused) {
    struct Case {
        std::string name, url;  // url "" : refused
    } const cases[] = {
        {"PC1", "smb://PC1/"},
        {"\\\\PC1", "smb://PC1/"},
        {"pc-1.example.lan", "smb://pc-1.example.lan/"},
        {"WORK_PC", "smb://WORK_PC/"},
        {"192.168.1.5", "smb://192.168.1.5/"},
        {"fe80::1", "smb://[fe80::1]/"},
        {"[::1]", "smb://[::1]/"},
        {"", ""},
        {"\\\\", ""},
        {"pc/../etc", ""},
        {"user@pc", ""},
        {"pc:445", ""},
        {"pc?x=1", ""},
        {"pc#x", ""},
        {"two words", ""},
        {"-n", ""},
        {"pc;reboot", ""},
        {"$(id)", ""},
        {"pc..lan", ""},
        {".pc", ""},
        {"[pc]", ""},
        {std::string(64, 'a'), ""},
        {"ip\xc3\xa9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        FakeShell shell;
        FakeMessageBox box;
        OpenComputer(shell, box, c.name);
        if (c.url.empty()) {
            EXPECT_TRUE(shell.urls.empty()) << "the shell is never asked";
            // The fake shell would have answered kOk, so this message can only come from the
            // refusal of the name.
            EXPECT_EQ(box.Texts(), std::vector<std::string>{"Path not found"});
        } else {
            EXPECT_EQ(shell.urls, std::vector<std::string>{c.url});
            EXPECT_TRUE(box.shown.empty());
        }
    }
}

TEST(OpenComputerAndFile, SelectedEntryOfTheActiveView) {
    FakeView view;
    ConnectionModel model{view};
    ServerNodeT& local = model.AddComputer("", "", false);
    // One user with one share and one file, in both trees (the former tree owns the objects).
    auto user = std::make_unique<TUser>("", "PC7", "alice", false, 1.0, nullptr);
    auto share = std::make_unique<TShare>("docs", false, 1.0);
    auto file = std::make_unique<TFile>("/srv/docs/a.txt", false, 1.0);
    // The current tree is filled first, through get(), while the unique pointers still hold the
    // objects. After release() those pointers are null, so the two groups of AddChild calls cannot
    // be swapped.
    TreeNode& curUser = model.TreeViewCurrent.AddChild(*local.CurrentNode, "PC7", user.get());
    TreeNode& curShare = model.TreeViewCurrent.AddChild(curUser, "docs", share.get());
    TreeNode& curFile = model.TreeViewCurrent.AddChild(curShare, "/srv/docs/a.txt", file.get());
    TreeNode& oldUser = model.TreeViewFormer.AddChild(*local.FormerNode, "PC7", user.release());
    TreeNode& oldShare = model.TreeViewFormer.AddChild(oldUser, "docs", share.release());
    model.TreeViewFormer.AddChild(oldShare, "/srv/docs/a.txt", file.release());

    FakeShell shell;
    FakeMessageBox box;
    // Each tree keeps its own selection and the page argument decides which one is read. Different
    // kinds of entry are selected so that reading the wrong tree would show up in the log.
    model.TreeViewCurrent.Select(&curUser);
    model.TreeViewFormer.Select(&oldShare);
    OpenSelectedComputer(model, Page::CurrentConnections, shell, box);
    OpenSelectedComputer(model, Page::FormerConnections, shell, box);  // a share: nothing
    EXPECT_EQ(shell.urls, std::vector<std::string>{"smb://PC7/"});

    // The kinds are now swapped: a file in the current tree and a user in the former one, so each
    // page is tried with an entry that opens and one that does not.
    model.TreeViewCurrent.Select(&curFile);
    model.TreeViewFormer.Select(&oldUser);
    OpenSelectedFile(model, Page::CurrentConnections, shell, box);
    OpenSelectedFile(model, Page::FormerConnections, shell, box);  // a user: nothing
    OpenSelectedComputer(model, Page::FormerConnections, shell, box);
    EXPECT_EQ(shell.paths, std::vector<std::string>{"/srv/docs/a.txt"});
    // The second URL comes from the user in the former tree; the log still holds the first from
    // above.
    EXPECT_EQ(shell.urls, (std::vector<std::string>{"smb://PC7/", "smb://PC7/"}));
    EXPECT_TRUE(box.shown.empty());
}

// ---- xdg-open ------------------------------------------------------------------------------

class XdgShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array is needed because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vantry-shell-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/a.txt";
        // OpenPath reports a missing target without starting the program, so the file has to exist
        // for the scripted process answers to be reached. Its content does not matter.
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    void TearDown() override {
        // The error_code overload does not throw, so a failed clean-up cannot turn into a test
        // failure.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Declared before the shell, which is constructed from it.
    FakeProcessRunner runner;
    XdgShell shell{runner};
    std::string dir, file;
};

TEST_F(XdgShellTest, ResultsOfXdgOpen) {
    // The same process answer can mean different things for a URL and a path: exit code 2 is
    // kPathNotFound for a URL but kFileNotFound for a file. A signal or a timeout is told by the
    // outcome, not by the -1 in the exit code.
    struct Case {
        const char* what;
        ProcessResult answer;
        int url, path;
    } const cases[] = {
        {"opened", FakeProcessRunner::Exited(0, ""), shellerr::kOk, shellerr::kOk},
        {"syntax error", FakeProcessRunner::Exited(1, ""), shellerr::kPathNotFound, shellerr::kPathNotFound},
        {"file does not exist", FakeProcessRunner::Exited(2, ""), shellerr::kPathNotFound,
         shellerr::kFileNotFound},
        // Nothing opened it: the target is there, a program for it is not.
        {"no tool found", FakeProcessRunner::Exited(3, ""), shellerr::kNoAssociation,
         shellerr::kNoAssociation},
        {"action failed", FakeProcessRunner::Exited(4, ""), shellerr::kNoAssociation,
         shellerr::kNoAssociation},
        {"killed",
         {ProcessResult::Outcome::Signalled, -1, "", ""},
         shellerr::kPathNotFound,
         shellerr::kPathNotFound},
        {"not installed", {}, shellerr::kNoAssociation, shellerr::kNoAssociation},
        {"timed out",
         {ProcessResult::Outcome::TimedOut, -1, "", ""},
         shellerr::kTimedOut,
         shellerr::kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runner.Answer({"xdg-open", "smb://PC1/"}, c.answer);
        runner.Answer({"xdg-open", file}, c.answer);
        EXPECT_EQ(shell.OpenUrl("smb://PC1/"), c.url);
        EXPECT_EQ(shell.OpenPath(file), c.path);
    }
    // Eight cases with one URL and one path each make 16 runs, so every request started the
    // program exactly once.
    EXPECT_EQ(runner.calls.size(), 2 * std::size(cases)) << "argv only, never a shell";
}

TEST_F(XdgShellTest, PathsThatCannotBeOpenedAreReportedWithoutStartingIt) {
    // A missing last name in an existing folder is a missing file, whereas a parent that is not a
    // folder, as in "a.txt/below", is a bad path.
    EXPECT_EQ(shell.OpenPath(dir + "/gone.txt"), shellerr::kFileNotFound);
    EXPECT_EQ(shell.OpenPath(""), shellerr::kFileNotFound);
    EXPECT_EQ(shell.OpenPath(file + "/below"), shellerr::kPathNotFound) << "a file used as a folder";
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(XdgShellTest, RelativePathIsNeverTakenForAnOptionOrAUrl) {
    // Passed as it stands, this name would be read as an option. The "./" in front keeps it a path
    // relative to the same folder.
    const std::string name = "-x";
    const int fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The working directory belongs to the whole process, so it is restored before any check that
    // could leave the test early and before TearDown removes the folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    runner.Exits({"xdg-open", "./-x"}, 0, "");
    const int result = shell.OpenPath(name);
    fs::current_path(before);
    EXPECT_EQ(result, shellerr::kOk);
    // Has to be an ASSERT, because the next line indexes the first call.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].argv, (std::vector<std::string>{"xdg-open", "./-x"}));
}

}  // namespace
}  // namespace vantry::test
