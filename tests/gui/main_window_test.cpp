// The main window over a scripted source, offscreen: its life cycle (creation, first and later
// activations, the close question, the end of the session, a fatal diagnostic), its settings, its
// pages and status texts, the trees' context menus, the history commands and the main log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "core/HistoryRecord.h"
#include "core/Server.h"
#include "gui/GuiFakes.h"
#include "gui/InfoPanelView.h"
#include "gui/MainWindow.h"
#include "gui/QtMainView.h"
#include "gui/QtMessageBox.h"
#include "gui/SharesPage.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"  // FakeMessageBox
#include "support/ProgramFiles.h"

namespace vantry::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Drives the real window and monitor over fakes, with time moved by hand. Make builds the pair,
// Start brings the first activation, and Tick plays one refresh a second later. The folders, the
// source, the message box and the quit counter belong to the fixture and outlive a Destroy, so
// tests that loop over cases have to put them back themselves.
class MainWindowTest : public testing::Test {
  protected:
    MainWindowTest() {
        // Done once per test and not per window, so a second Make reads what the first window
        // stored; a test that needs other settings overwrites the file before Make.
        folders.WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
    }
    // The window and the monitor refer to the fakes below, so they are taken down while those
    // still exist.
    ~MainWindowTest() override { Destroy(); }

    // The window goes, then the monitor under it, as at the end of the program.
    void Destroy() {
        form.reset();
        monitor.reset();
    }
    // Creates the window as the program does; watch: the local computer is monitored.
    void Make(bool watch = true) {
        auto host = std::make_unique<FakeTrayHost>();
        // Points at the new host, which is still held by the local variable; the Destroy two lines
        // on removes the old window and its own host and leaves this one alone.
        tray = host.get();
        tray->available = trayAvailable;
        Destroy();
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;
        f.Box = &box;
        f.Files = &files;
        f.TrayHost = std::move(host);
        // Records the address and reports success, so a test can look at what would have been
        // opened without a browser starting.
        f.OpenUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        // Counts the requests to end the program instead of leaving the event loop, which lets a
        // test check that quitting was asked for exactly once.
        f.Quit = [this] { ++quits; };
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        // A computer that came back with the history is left as it is. With watch false nothing is
        // added, so the list is empty unless the history filled it.
        if (watch && monitor->Model().ServerList == nullptr)
            monitor->Model().AddComputer("", "", false);
    }
    // The first activation, as the window's first show brings it.
    void Start() {
        // Showing the window queues the activation, and the two calls after it deliver it. Settle
        // comes last because the reads it waits for are begun by that activation.
        form->show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        monitor->Cycle().Settle();  // the first tick's reads
    }
    // Plays one timer event without waiting for the real timer. The clock moves first, so that
    // times worked out during the tick include the new second: three calls turn 00:00:00 into
    // 00:00:03.
    void Tick() {
        clock.AdvanceSeconds(1);
        monitor->Cycle().RefreshTimerTimer();
        // Waits for the reads the tick began, so that the trees and counts are up to date when
        // this returns.
        monitor->Cycle().Settle();
    }
    QString Status(int panel) { return form->StatusPanel(panel).text(); }
    // Counts the log lines that contain the hint, whatever time stands in front of it.
    int HintLines() {
        return static_cast<int>(form->Log().Lines().filter(QString::fromLatin1(kAddComputerHint)).size());
    }
    // The first top-level row, which in these tests is the one monitored computer. It is fetched
    // anew at each use, because an index may not survive a change of the model.
    QModelIndex Root(QTreeView& view) { return view.model()->index(0, 0); }
    // Finds the nth user entry below the first computer of the history tree, or null if there is
    // no computer or no such entry. The tree keeps ownership, so the pointer is of no use once the
    // entry is deleted.
    TreeNode* FormerUser(std::size_t nth = 0) {
        const auto& roots = monitor->Model().TreeViewFormer.Roots();
        if (roots.empty() || roots[0]->Count() <= nth)
            return nullptr;
        return roots[0]->Children()[nth].get();
    }

    // First in the list and therefore destroyed last; the window stores its place here while it
    // goes.
    PrivateFolders folders;
    FakeNetSource source;
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    FakeMessageBox box;
    FakeFileChooser files;
    FakeTrayHost* tray = nullptr;  // owned by the window
    // Has to be set before Make, which copies it into the new host.
    bool trayAvailable = true;
    std::vector<QUrl> opened;
    int quits = 0;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
};

// ---------------------------------------------------------------------------------------------
// Creation and activation

TEST_F(MainWindowTest, CreationShowsMainAndCountsNobodyWithTheTimerOff) {
    Make();
    EXPECT_EQ(form->Pages().currentWidget(), form->PageWidgets().Main);
    EXPECT_EQ(Status(1), "Number of current users: 0");
    EXPECT_EQ(Status(0), "Disconnect mode: [OFF]");
    // Creating the window does not start the refresh; the first activation does.
    EXPECT_FALSE(form->RefreshTimer().isActive());
    EXPECT_FALSE(form->Tray().Active());
    EXPECT_TRUE(monitor->Cycle().FirstPoll);
    // Both counts hold 1000 until a tick replaces them with what it shows, so the value also
    // serves further down to tell whether a tick has run.
    EXPECT_EQ(monitor->Cycle().ShownUserCount, 1000);
    EXPECT_EQ(monitor->Cycle().ShownOpenFileCount, 1000);
    // Never smaller than the designed minimum, nor narrower than the row of page tabs.
    EXPECT_EQ(form->minimumHeight(), 390);
    // Whichever is larger counts: 465, or the width the tab bar asks for, which depends on the
    // font.
    EXPECT_GE(form->minimumWidth(), std::max(465, form->Pages().tabBar()->sizeHint().width()));
    // The pages in their order, the two of later work there but empty.
    QStringList tabs;
    for (int i = 0; i < form->Pages().count(); ++i)
        tabs << form->Pages().tabText(i);
    EXPECT_EQ(tabs, QStringList({"Main", "Net Utilities", "Current Share Connections",
                                 "Former Share Connections", "Shares"}));
}

TEST_F(MainWindowTest, FirstActivationGoesToTheTrayTicksAndStartsTheTimerAtTheStoredInterval) {
    struct Case {
        bool trayAvailable;
        bool hidden;  // else minimised: without a tray the window must stay reachable
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.trayAvailable);
        // Appended directly to the quiet settings, so the key falls into whatever section they end
        // with; a section added to the end of that constant would change what this line means.
        folders.WriteSettings(std::string(kQuietSettings) + "Refresh=5000\r\n");
        trayAvailable = c.trayAvailable;
        // Connected before the window exists, so that the first tick finds it and the caption and
        // tool tip have something to count.
        source.Connect("docs", "127.0.0.5", "alice");
        Make();

        Start();

        EXPECT_EQ(form->isHidden(), c.hidden);
        EXPECT_EQ(form->isMinimized(), !c.hidden);
        EXPECT_FALSE(form->Actions().TrayMinimize->isEnabled());
        EXPECT_TRUE(form->View().IsMinimized());
        // True in both cases: the component counts as active even when the host reports no tray.
        EXPECT_TRUE(form->Tray().Active());
        EXPECT_FALSE(monitor->Cycle().FirstPoll);
        EXPECT_EQ(form->windowTitle(), "Vantry v2.5 - 1 share connection(s)");
        EXPECT_EQ(form->View().AppTitle(), "Vantry v2.5 - 1 share connection(s)");
        EXPECT_EQ(form->Tray().ToolTip(), "1 share connection(s) / 0 open file(s)");
        // Looks at what reached the host, whereas the line before looks at the component's own
        // state; the two must agree.
        EXPECT_EQ(tray->calls.back().toolTip, "1 share connection(s) / 0 open file(s)");
        // Equal cache keys mean that the host was given the very icon the component holds, not
        // merely one that looks like it.
        EXPECT_EQ(tray->calls.back().iconKey, form->Tray().Icon().cacheKey());
        EXPECT_TRUE(form->View().Busy());
        EXPECT_TRUE(form->RefreshTimer().isActive());
        // The stored 5000 is used unchanged as the timer's interval in milliseconds.
        EXPECT_EQ(form->RefreshTimer().interval(), 5000);

        Destroy();
        // The source is shared by the cases, so the client is taken out again; otherwise the
        // second case would begin with a leftover connection.
        source.Disconnect("127.0.0.5");
    }
}

TEST_F(MainWindowTest, EveryActivationWithoutAComputerAddsTheHintButOnlyTheFirstTicks) {
    // No computer is added, which is the condition for the hint.
    Make(false);
    Start();
    EXPECT_EQ(HintLines(), 1);
    // Waited for instead of checked straight away, since the look at the shares may still be under
    // way when Start returns.
    QTRY_COMPARE(source.CallCount("SharesInit"), 1);
    // A tick writes the counts it shows back here.
    monitor->Cycle().ShownUserCount = 1000;

    // Each activation looks at this computer's shares once; they are there, so once only.
    form->FormActivate();
    QTRY_COMPARE(source.CallCount("SharesInit"), 2);
    form->FormActivate();
    QTRY_COMPARE(source.CallCount("SharesInit"), 3);

    EXPECT_EQ(HintLines(), 3);
    // Still the 1000 put in above, so neither of the two later activations ran a tick, although
    // both added the hint.
    EXPECT_EQ(monitor->Cycle().ShownUserCount, 1000);
    // As many exits as inits: whatever an activation opens to look at the shares is closed again.
    EXPECT_EQ(source.CallCount("SharesExit"), 3);
    EXPECT_THAT(form->Log().Lines().back().toStdString(),
                testing::MatchesRegex("<[^>]+> If you are on a network .*clicking \"Add Computer\"\\."));
}

TEST_F(MainWindowTest, WithAComputerNoHintIsGiven) {
    Make();
    Start();
    // A second activation, because the hint would be added on later ones as well and not just on
    // the first.
    form->FormActivate();
    EXPECT_EQ(HintLines(), 0);
}

TEST_F(MainWindowTest, TheTrayOpensTheWindowAndItsMenuSendsItBack) {
    Make();
    Start();
    ASSERT_TRUE(form->isHidden());

    tray->Fire(ITrayHost::Mouse::DoubleClick);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    // The minimise item follows the window: enabled while it is up, disabled while it sits in the
    // tray.
    EXPECT_TRUE(form->Actions().TrayMinimize->isEnabled());
    EXPECT_FALSE(form->View().IsMinimized());

    form->Actions().TrayMinimize->trigger();
    EXPECT_TRUE(form->isHidden());
    EXPECT_FALSE(form->Actions().TrayMinimize->isEnabled());

    form->Actions().TrayOpen->trigger();
    EXPECT_TRUE(form->isVisible());
    // The tray's menu is the component's: the open item first and in bold.
    EXPECT_EQ(form->Tray().PopupMenu, form->Menus().Tray);
    EXPECT_EQ(form->Menus().Tray->defaultAction(), form->Actions().TrayOpen);
}

TEST_F(MainWindowTest, ANewConnectionBringsTheWindowOutOfTheTrayWhenAsked) {
    struct Case {
        const char* popup;
        bool shown;
    };
    for (const Case c : {Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.popup);
        // The file is written whole here, so that the Popup key is sure to stand in the "Options"
        // section.
        folders.WriteSettings("[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=" +
                              std::string(c.popup) + "\r\n");
        Make();
        Start();
        ASSERT_TRUE(form->isHidden());

        // Connects after Start, so that it is an ordinary later tick that discovers the client and
        // not the first one.
        source.Connect("docs", "127.0.0.5", "alice");
        Tick();

        EXPECT_EQ(form->isVisible(), c.shown);
        EXPECT_EQ(form->Actions().TrayMinimize->isEnabled(), c.shown);
        // The window goes before the client is removed, so this monitor does not get to see the
        // client leave.
        Destroy();
        source.Disconnect("127.0.0.5");
    }
}

TEST_F(MainWindowTest, RestoringOnTheCurrentPageExpandsTheOpenConnections) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    // The page is chosen while the window is still out of sight, so that the restore below comes
    // back to this page.
    form->Pages().setCurrentWidget(form->PageWidgets().Current);
    form->AppMinimize();
    for (const auto& root : monitor->Model().TreeViewCurrent.Roots())
        monitor->Model().TreeViewCurrent.SetExpanded(*root, false);

    // Restoring has to open the computer collapsed just before as well as the user below it; both
    // flags are checked in the tree itself, not in the view.
    form->AppRestore();

    const TreeNode* computer = monitor->Model().TreeViewCurrent.First();
    ASSERT_NE(computer, nullptr);
    EXPECT_TRUE(computer->Expanded);
    EXPECT_TRUE(computer->Children().front()->Expanded);
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST_F(MainWindowTest, TheCloseQuestionDecidesAndOnlyYesWritesTheHistory) {
    struct Case {
        BoxAnswer answer;
        bool closes;
    };
    for (const Case c : {Case{BoxAnswer::No, false}, Case{BoxAnswer::Yes, true}}) {
        SCOPED_TRACE(c.closes);
        source.Connect("docs", "127.0.0.5", "alice");
        Make();
        Start();
        // Drops whatever was shown during the start, so that the count of one refers to the close
        // question alone.
        box.shown.clear();
        // The answer has to be in place before Exit is triggered, as the question is asked and
        // answered inside that call.
        box.answers = {c.answer};

        form->Actions().Exit->trigger();

        ASSERT_EQ(box.shown.size(), 1u);
        EXPECT_EQ(box.shown[0].first, BoxKind::Question);
        EXPECT_EQ(box.shown[0].second, kCloseQuestion);
        EXPECT_EQ(quits, c.closes ? 1 : 0);
        const std::vector<HistoryRecord> records =
            HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat")));
        if (c.closes) {
            // One connection to one share gives three records from the top of the tree downwards:
            // the computer, the client, the share.
            ASSERT_EQ(records.size(), 3u);
            EXPECT_EQ(records[1].Name, "127.0.0.5");
            // A connection still open at the close is ended in the history, with the program's
            // exit as the reason.
            EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited);
            EXPECT_FALSE(form->RefreshTimer().isActive());
        } else {
            EXPECT_TRUE(records.empty());
            // After No the monitoring goes on as before: the timer runs and the computers are
            // still there.
            EXPECT_TRUE(form->RefreshTimer().isActive());
            EXPECT_NE(monitor->Model().ServerList, nullptr);
        }
        Destroy();
        source.Disconnect("127.0.0.5");
        // A history left behind would be read by the next Make and add to the number of records.
        // Removing a file that does not exist, as after No, is no error.
        std::filesystem::remove(folders.DataFile("Tree.dat"));
        // The counter belongs to the fixture and is not reset by Make.
        quits = 0;
    }
}

TEST_F(MainWindowTest, TheEndOfTheSessionAsksNothingAndWritesTheHistory) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    box.shown.clear();

    form->EndSession();

    EXPECT_TRUE(box.shown.empty());
    EXPECT_TRUE(monitor->EndingSession());
    // The session's end goes through the same quit request as a confirmed close, but without a
    // question.
    EXPECT_EQ(quits, 1);
    const std::vector<HistoryRecord> records =
        HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat")));
    ASSERT_EQ(records.size(), 3u);
    // Kind is kept as a plain 32-bit number in the record, hence the cast of the enumeration.
    EXPECT_EQ(records[0].Kind, static_cast<std::int32_t>(RecordKind::Computer));
    EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited);
    EXPECT_EQ(records[2].Name, "docs");

    // A second request (the signal after the commit request) writes nothing again.
    std::filesystem::remove(folders.DataFile("Tree.dat"));
    // The file was removed just before, so a second write would make it appear again. Neither this
    // call nor the close after it may write or quit a second time, which keeps the counter at 1.
    form->EndSession();
    form->close();
    EXPECT_FALSE(std::filesystem::exists(folders.DataFile("Tree.dat")));
    EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowTest, TheSessionEndingWhileTheQuestionIsOpenClosesWhateverTheAnswer) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    box.answers = {BoxAnswer::No};
    // Runs while the close question is up, so the session ends inside the close. The No returned
    // afterwards must not undo it, and the two ways of ending together may quit just once.
    box.whileShown = [&] { form->EndSession(); };

    form->close();

    EXPECT_EQ(quits, 1);
    const std::vector<HistoryRecord> records =
        HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat")));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited);
}

TEST_F(MainWindowTest, AFatalDiagnosticEndsWithoutTheHistoryButWithTheGeometry) {
    source.Connect("docs", "127.0.0.5", "alice");
    // Makes the first look at the shares return a code the window treats as fatal; the number
    // comes back in the text of the error box.
    source.Local().sharesInit = -9999;
    Make();
    // Only a bound for a broken build, which would otherwise wait for the test's time-out.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(2); });

    // As in the program: the window is shown, then the loop runs the first activation.
    form->show();
    // The exit code tells the two ends apart: 1 comes from the fatal diagnostic, 2 would come from
    // the timer above.
    EXPECT_EQ(QApplication::exec(), 1);

    ASSERT_FALSE(box.shown.empty());
    EXPECT_EQ(box.shown.back().first, BoxKind::Error);
    EXPECT_EQ(box.shown.back().second, "Debug: SharesInit -9999");
    EXPECT_FALSE(form->RefreshTimer().isActive());
    // The window has to be gone before the settings are read, because its place is stored on the
    // way out.
    Destroy();
    // The fatal path leaves the event loop itself and does not go through the quit request.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat"))).empty());
    EXPECT_THAT(folders.ReadSettings(), HasSubstr("[Window]"));
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(MainWindowTest, GeometryComesFromTheSettingsNeverBelowTheMinimum) {
    struct Case {
        const char* stored;  // the "Window" section, or nothing
        QPoint pos;
        QSize size;
    };
    // An empty size: the smallest the window may be (its minimum, wide enough for the tabs).
    const Case cases[] = {
        {"", {100, 100}, {}},
        {"[Window]\r\nTop=50\r\nLeft=70\r\nHeight=200\r\nWidth=300\r\n", {70, 50}, {}},
        {"[Window]\r\nTop=120\r\nLeft=140\r\nHeight=600\r\nWidth=1000\r\n", {140, 120}, {1000, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The case's section follows the quiet settings; an empty text leaves the file without any
        // stored place.
        folders.WriteSettings(std::string(kQuietSettings) + c.stored);
        Make();
        // The file names Top before Left while a point is x, y: Top=50 and Left=70 give (70, 50).
        EXPECT_EQ(form->pos(), c.pos);
        const QSize smallest = form->minimumSize();
        // No stored place: the designed 450 x 350 grown with the font, at least the smallest.
        const QSize designed = DefaultSizeFor(form->font(), {450, 350});
        // Three outcomes: a size given in the table is expected as it stands (1000 x 600); with
        // nothing stored it is the designed size, raised to the minimum where it falls short; a
        // stored 300 x 200 is too small both ways and becomes the minimum.
        const QSize expected = !c.size.isEmpty() ? c.size
                               : *c.stored == 0  ? designed.expandedTo(smallest)
                                                 : smallest;
        EXPECT_EQ(form->size(), expected);
        Destroy();
    }
    // The designed sizes grow with a bigger font, and never shrink.
    QFont big;
    big.setPixelSize(26);
    // At 26 pixels the width must exceed 675, one and a half times the designed 450.
    EXPECT_GT(DefaultSizeFor(big, {450, 350}).width(), 450 * 3 / 2);
    QFont small;
    small.setPixelSize(6);
    // A 6-pixel font would scale the size down, but the designed 450 x 350 is the lower bound.
    EXPECT_EQ(DefaultSizeFor(small, {450, 350}), QSize(450, 350));
}

TEST_F(MainWindowTest, TheWindowRemembersWhereItWas) {
    Make();
    // Moved and resized without having been shown; the place is kept all the same.
    form->move(210, 160);
    form->resize(700, 500);
    // Stores the place, which the second Make then reads from the same folder.
    Destroy();

    Make();
    EXPECT_EQ(form->pos(), QPoint(210, 160));
    EXPECT_EQ(form->size(), QSize(700, 500));
}

TEST_F(MainWindowTest, ToolbarAndStatusBarSwitchesAreKept) {
    Make();
    // Needed because a child widget counts as visible only when its window is shown.
    form->show();
    ASSERT_TRUE(form->Menus().ToolBar->isVisible());
    form->Actions().Toolbar->trigger();
    form->Actions().Statusbar->trigger();
    EXPECT_FALSE(form->Menus().ToolBar->isVisible());
    EXPECT_FALSE(form->statusBar()->isVisible());
    // Read while the window is still open: the switch is stored when it is used and does not wait
    // for the end.
    EXPECT_THAT(folders.ReadSettings(), HasSubstr("Toolbar=0"));
    EXPECT_THAT(folders.ReadSettings(), HasSubstr("Statusbar=0"));
    Destroy();

    Make();
    form->show();
    // The check marks of the menu items must match the stored state as well as the bars; otherwise
    // the first click would switch the wrong way.
    EXPECT_FALSE(form->Actions().Toolbar->isChecked());
    EXPECT_FALSE(form->Actions().Statusbar->isChecked());
    EXPECT_FALSE(form->Menus().ToolBar->isVisible());
    EXPECT_FALSE(form->statusBar()->isVisible());
}

TEST_F(MainWindowTest, MenusOfferOnlyWhatExists) {
    Make();
    // Collects the texts in menu order and leaves out separators. Hidden items are included, so
    // "&Add server" is in the expected list although it is not visible.
    auto texts = [](const QMenu* menu) {
        QStringList t;
        for (const QAction* a : menu->actions()) {
            if (!a->isSeparator())
                t << a->text();
        }
        return t;
    };
    EXPECT_EQ(texts(form->Menus().File),
              QStringList({"&Add server", "&Clear former connections", "C&ollapse former connections",
                           "&Save former connections as...", "&Export former connections (CSV, JSON)...",
                           "E&xit"}));
    // The item is there for its shortcut, which the tool bar's action carries for it.
    EXPECT_FALSE(form->Actions().AddServerItem->isVisible());
    EXPECT_EQ(form->Actions().AddServer->shortcut(), QKeySequence(Qt::Key_Insert));
    // A shortcut works only while a visible widget carries its action, and with the tool bar
    // hidden that has to be the window itself.
    EXPECT_TRUE(form->actions().contains(form->Actions().AddServer)) << "works with the tool bar hidden";
    EXPECT_EQ(texts(form->Menus().View), QStringList({"&Toolbar", "Status &Bar", "&Refresh", "&Disconnect...",
                                                      "Disconnect &List...", "&Options...", "&Password..."}));
    EXPECT_EQ(texts(form->Menus().Help), QStringList({"&Help", "&About Vantry..."}));
    EXPECT_EQ(texts(form->Menus().Tray),
              QStringList({"&Open Vantry", "Mi&nimize", "&Disconnect status", "E&xit"}));
    EXPECT_EQ(texts(form->Menus().TrayModes),
              QStringList({"Disconnect &None", "Disconnect via &List", "Disconnect &All Incoming"}));
    EXPECT_EQ(texts(form->Menus().UserMenu),
              QStringList({"Open computer", "Add user to disconnect list", "Remove user from disconnect list",
                           "Disconnect user", "TraceRoute", "Whois", "Delete user from connection list"}));
    EXPECT_EQ(texts(form->Menus().FileMenu), QStringList({"&Open"}));
    QStringList hints;
    // Compares tool tips in the order of the buttons, so a button that is moved, added or dropped
    // has to be changed here too.
    for (const QAction* a : form->Menus().ToolBar->actions()) {
        if (!a->isSeparator())
            hints << a->toolTip();
    }
    EXPECT_EQ(hints, QStringList({"Add Server", "Disconnect Current User", "Show Disconnect List",
                                  "Add User To The Disconnect List", "Remove User From Disconnect List",
                                  "Clear Former Connections", "Collapse Former Connections",
                                  "Save  Former Connections To File", "Help", "Trojan Scanner Indicator"}));
    EXPECT_EQ(form->Actions().Exit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));
    EXPECT_EQ(form->Actions().Refresh->shortcut(), QKeySequence(Qt::Key_F5));
}

TEST_F(MainWindowTest, HelpOpensTheShippedPage) {
    Make();
    form->Actions().Help->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_THAT(opened[0].toLocalFile().toStdString(), testing::EndsWith("/help/index.html"));
    // The page must really lie where the window looks for it, so the build has to put the help
    // folder in place for this test to pass.
    EXPECT_TRUE(QFileInfo::exists(opened[0].toLocalFile()));
    EXPECT_TRUE(box.shown.empty());
}

// ---------------------------------------------------------------------------------------------
// Pages and status texts

TEST_F(MainWindowTest, PageChangesWriteTheirCountIntoStatusPanelOne) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    struct Case {
        QWidget* page;
        const char* status;
    };
    // The order of the rows matters: the last two pages expect the share count that the Shares
    // page has just left behind. The Former page shows 1 although nobody has left, because an open
    // connection is entered in the history as well.
    const Case cases[] = {
        {form->PageWidgets().Current, "Number of current users: 1"},
        {form->PageWidgets().Former, "Number of former users: 1"},
        {form->PageWidgets().Shares, "Number of shares: 1"},
        // The share list keeps what the Shares page listed.
        {form->PageWidgets().NetUtilities, "Number of shares: 1"},
        {form->PageWidgets().Main, "Number of shares: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        form->Pages().setCurrentWidget(c.page);
        EXPECT_EQ(Status(1), c.status);
    }
}

TEST_F(MainWindowTest, TheCountsInStatusPanelOneAgreeWithTheWindow) {
    for (const char* client : {"127.0.0.5", "127.0.0.6", "127.0.0.7"})
        source.Connect("docs", client, "alice");
    Make();
    Start();
    // Still on "Main", with the start-up's text: it counts what the caption counts.
    ASSERT_EQ(form->Pages().currentWidget(), form->PageWidgets().Main);
    EXPECT_THAT(form->windowTitle().toStdString(), HasSubstr("3 share connection(s)"));
    EXPECT_EQ(Status(1), "Number of current users: 3");

    // On "Shares", the count follows the list when it is filled again after an activation
    // emptied it (a reconnected computer).
    form->Pages().setCurrentWidget(form->PageWidgets().Shares);
    EXPECT_EQ(Status(1), "Number of shares: 1");
    // This and the next line build the state by hand: an emptied list with the panel saying 0.
    form->SharesPage().ClearShares();
    form->View().SetStatusPanel(1, "Number of shares: 0");
    QListWidget& servers = form->SharesPage().ServerList();
    // Selecting an item that is already selected reports no change, so the selection is cleared
    // first to make the next line fill the list again.
    servers.clearSelection();
    servers.item(0)->setSelected(true);
    EXPECT_EQ(form->SharesPage().Shares().size(), 1u);
    EXPECT_EQ(Status(1), "Number of shares: 1");

    // Once a page was changed to, a tick leaves the other pages' texts alone, as before.
    form->Pages().setCurrentWidget(form->PageWidgets().Main);
    source.Connect("docs", "127.0.0.8", "bob");
    clock.AdvanceSeconds(1);
    monitor->TimerTick();
    EXPECT_EQ(Status(1), "Number of shares: 1");
}

TEST_F(MainWindowTest, EnteringATreePageSelectsItsTopNodeAndFillsThePanel) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    // Entering the page is enough to select the computer; nothing was clicked.
    EXPECT_EQ(monitor->Model().TreeViewFormer.Selected(), monitor->Model().TreeViewFormer.First());

    // The user's entry: its panel shows the open connection.
    form->FormerTree().setCurrentIndex(form->FormerTree().model()->index(0, 0, Root(form->FormerTree())));
    InfoPanelView& panel = *form->PageWidgets().FormerInfo;
    // The connection is still open, so its exit time and exit status have no value yet and are
    // shown as a question mark.
    EXPECT_EQ(panel.Value("ExTiFoLabel")->text(), "?");
    EXPECT_EQ(panel.Value("ExStFoLabel")->text(), "?");
    // Found by the first tick after the start.
    EXPECT_EQ(panel.Value("EnStFoLabel")->text(), "Program started");
    EXPECT_EQ(panel.Value("UserNameFoLabel")->text(), "alice");
    EXPECT_EQ(panel.title(), "Network Information");
}

TEST_F(MainWindowTest, TheCurrentPanelFollowsTheSelectionAndTheTick) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    form->AppRestore();
    form->Pages().setCurrentWidget(form->PageWidgets().Current);
    QTreeView& view = form->CurrentTree();
    // Row 0 below the computer is the user, whose details the panel then shows.
    view.setCurrentIndex(view.model()->index(0, 0, Root(view)));
    InfoPanelView& panel = *form->PageWidgets().CurrentInfo;
    EXPECT_EQ(panel.Value("UserNameCuLabel")->text(), "alice");
    EXPECT_EQ(panel.Value("IPCuLabel")->text(), kNotKnownYet);
    // Counted from the first tick; the fake clock has not moved since, so the duration is still
    // zero.
    EXPECT_EQ(panel.Value("CoCuLabel")->text(), "00:00:00");

    for (int i = 0; i < 3; ++i)
        Tick();
    // Three ticks of one second each, and the panel follows without the row being selected again.
    EXPECT_EQ(panel.Value("CoCuLabel")->text(), "00:00:03");
}

TEST_F(MainWindowTest, TheCurrentTreeCannotBeCollapsedTheFormerCan) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    form->AppRestore();
    form->Pages().setCurrentWidget(form->PageWidgets().Current);
    QTreeView& current = form->CurrentTree();
    current.collapse(Root(current));
    // The collapse is undone, and the view and the tree must agree on it; the next line checks the
    // tree's side.
    EXPECT_TRUE(current.isExpanded(Root(current)));
    EXPECT_TRUE(monitor->Model().TreeViewCurrent.First()->Expanded);

    QTreeView& former = form->FormerTree();
    // Opened first, since collapsing a row that is already closed would change nothing and prove
    // nothing.
    former.expand(Root(former));
    former.collapse(Root(former));
    EXPECT_FALSE(monitor->Model().TreeViewFormer.First()->Expanded);
}

TEST_F(MainWindowTest, TheFormerTreeShowsWhatTheTreeHasExpandedBelowANodeWhenItOpens) {
    source.Connect("docs", "127.0.0.5", "alice");
    source.OpenFile("/srv/docs/readme.txt", "alice", "docs");
    Make();
    Start();
    form->AppRestore();
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    QTreeView& view = form->FormerTree();
    // Lambdas instead of stored indexes: the filter takes the rows away and brings them back,
    // after which an old index would no longer be valid.
    const auto user = [&] { return view.model()->index(0, 0, Root(view)); };
    const auto share = [&] { return view.model()->index(0, 0, user()); };
    // Everything opened, then the user closed: the tree keeps its share open below it.
    view.expandAll();
    view.collapse(user());
    // A node of the tree and not a row of the view, so the reference stays good while the filter
    // hides the rows.
    TreeNode& userNode = *monitor->Model().TreeViewFormer.First()->Children()[0];
    ASSERT_FALSE(userNode.Expanded);
    // The share keeps its own flag although its parent is closed; this is the state the view has
    // to bring back later.
    ASSERT_TRUE(userNode.Children()[0]->Expanded);

    // A filter that hides every row, then one that brings them back: the view starts afresh
    // and shows them as the tree has them, down to any depth once opened.
    form->FormerFilter().setText(QStringLiteral("nobody here"));
    form->FormerFilter().setText(QStringLiteral("127.0.0.5"));
    ASSERT_TRUE(user().isValid());
    EXPECT_TRUE(view.isExpanded(Root(view)));
    // The user was closed before the filter and must come back closed, even though its share is
    // marked as open.
    EXPECT_FALSE(view.isExpanded(user()));
    view.expand(user());
    EXPECT_TRUE(view.isExpanded(share())) << "opened as the tree has it";
    EXPECT_TRUE(share().model()->index(0, 0, share()).isValid()) << "the file shows";
}

// ---------------------------------------------------------------------------------------------
// Context menus of the trees

class TreeMenuWindowTest : public MainWindowTest {
  protected:
    // The client and its open file exist before Make, so the first tick puts all four levels into
    // the history: computer, user, share, file. The window is restored because rows need a
    // laid-out, visible view to have a place that can be pressed.
    void SetUp() override {
        source.Connect("docs", "127.0.0.5", "alice");
        source.OpenFile("/srv/docs/readme.txt", "alice", "docs");
        Make();
        Start();
        form->AppRestore();
        // High enough that a few rows leave free space at the bottom, which the tests on empty
        // space press into.
        form->resize(600, 500);
    }
    // Presses the middle of the row and returns the menu that belongs there, or null. The row's
    // parents must be expanded, as a row out of view has an empty rectangle.
    QMenu* PressOn(QTreeView& view, const QModelIndex& i) {
        return form->TreeViewMouseDown(view, view.visualRect(i).center());
    }
};

TEST_F(TreeMenuWindowTest, OnlyUserAndFileNodesOpenAMenuNeverEmptySpace) {
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    QTreeView& view = form->FormerTree();
    view.expandAll();
    const QModelIndex computer = Root(view);
    const QModelIndex user = view.model()->index(0, 0, computer);
    const QModelIndex share = view.model()->index(0, 0, user);
    const QModelIndex file = view.model()->index(0, 0, share);
    // Checked before use: an invalid index has no rectangle, and the press would then land on some
    // other place.
    ASSERT_TRUE(file.isValid());

    EXPECT_EQ(PressOn(view, user), form->Menus().UserMenu);
    // The press selects the node below the mouse before the menu is chosen, so the menu's commands
    // act on the row that was hit.
    EXPECT_EQ(monitor->Model().TreeViewFormer.Selected()->Text(), "127.0.0.5");
    EXPECT_EQ(PressOn(view, computer), nullptr);
    EXPECT_EQ(PressOn(view, share), nullptr);
    EXPECT_EQ(PressOn(view, file), form->Menus().FileMenu);

    // Empty space below the rows: no menu even though a node is selected, and the selection stays.
    PressOn(view, user);
    // Two pixels above the lower edge, well below the four rows.
    EXPECT_EQ(form->TreeViewMouseDown(view, QPoint(5, view.viewport()->height() - 2)), nullptr);
    EXPECT_EQ(monitor->Model().TreeViewFormer.Selected()->Text(), "127.0.0.5");
}

TEST_F(TreeMenuWindowTest, EmptySpaceWithoutASelectionEmptiesThePanel) {
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    QTreeView& view = form->FormerTree();
    // Takes away the selection made on entering the page, so that the press has no node to fall
    // back on.
    monitor->Model().TreeViewFormer.Select(nullptr);
    // A text put there by hand, so that an emptied label can be told from one that was empty
    // before.
    form->PageWidgets().FormerInfo->Value("EnTiFoLabel")->setText(QStringLiteral("stale"));
    EXPECT_EQ(form->TreeViewMouseDown(view, QPoint(5, view.viewport()->height() - 2)), nullptr);
    EXPECT_EQ(form->PageWidgets().FormerInfo->Value("EnTiFoLabel")->text(), "");
}

TEST_F(TreeMenuWindowTest, DeleteIsOfferedOnlyForAnEndedEntryDisconnectOnlyForAConnectedOne) {
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    QTreeView& view = form->FormerTree();
    view.expandAll();
    ASSERT_EQ(PressOn(view, view.model()->index(0, 0, Root(view))), form->Menus().UserMenu);
    // The client is still connected, so its entry can be disconnected but not deleted; once a tick
    // has seen it leave, the two change places.
    EXPECT_FALSE(form->Actions().DeleteUser->isEnabled());
    EXPECT_TRUE(form->Actions().DisconnectUser->isEnabled());

    source.Disconnect("127.0.0.5");
    Tick();
    // Opens the tree again, in case the changes made by the tick left the user's row closed.
    view.expandAll();
    ASSERT_EQ(PressOn(view, view.model()->index(0, 0, Root(view))), form->Menus().UserMenu);
    EXPECT_TRUE(form->Actions().DeleteUser->isEnabled());
    EXPECT_FALSE(form->Actions().DisconnectUser->isEnabled());
    // The tool button stays: it says what is missing instead.
    EXPECT_TRUE(form->Actions().KickUser->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// History commands through the window

TEST_F(MainWindowTest, DeletingTheOpenConnectionIsRefusedAnEndedOneGoes) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    // The client leaves and comes back: an ended entry and the open one, under the same key.
    source.Disconnect("127.0.0.5");
    // The leaving needs a tick of its own. If the client were back before the next tick, the
    // monitor would see one unbroken connection and there would be a single entry.
    Tick();
    source.Connect("docs", "127.0.0.5", "alice");
    Tick();
    ASSERT_EQ(monitor->Model().FormerUserCount, 2);
    form->Pages().setCurrentWidget(form->PageWidgets().Former);

    // Entries stand in the order they were made: 0 is the ended connection, 1 the open one.
    monitor->Model().TreeViewFormer.Select(FormerUser(1));
    box.shown.clear();
    form->Actions().DeleteUser->trigger();
    EXPECT_THAT(box.Texts(), ElementsAre("You cannot delete an active user"));
    EXPECT_EQ(monitor->Model().FormerUserCount, 2);

    monitor->Model().TreeViewFormer.Select(FormerUser(0));
    box.shown.clear();
    form->Actions().DeleteUser->trigger();
    EXPECT_TRUE(box.shown.empty());
    // Counter, tree and status panel all have to drop by one together; the following lines check
    // the other two.
    EXPECT_EQ(monitor->Model().FormerUserCount, 1);
    EXPECT_EQ(monitor->Model().TreeViewFormer.First()->Count(), 1u);
    EXPECT_EQ(Status(1), "Number of former users: 1");
    // The one left is the open connection, still followed by the ticks.
    Tick();
    // The deleted entry shared its key with the open connection, so this shows that the deletion
    // hit the right one.
    EXPECT_EQ(monitor->Model().CurrentUserCount(), 1);
}

TEST_F(MainWindowTest, ClearKeepsComputersAndOpenConnections) {
    source.Connect("docs", "127.0.0.5", "alice");
    source.Connect("docs", "127.0.0.6", "bob");
    Make();
    Start();
    source.Disconnect("127.0.0.6");
    // Bob's entry is ended by this tick while alice's stays open, so there is one entry to clear
    // and one to keep.
    Tick();
    form->Pages().setCurrentWidget(form->PageWidgets().Former);
    box.answers = {BoxAnswer::No};
    form->Actions().ClearFormer->trigger();
    // The answer No leaves both entries in place.
    EXPECT_EQ(monitor->Model().FormerUserCount, 2);

    box.shown.clear();
    box.answers = {BoxAnswer::Yes};
    form->Actions().ClearFormer->trigger();

    EXPECT_THAT(box.Texts(), ElementsAre("Are you sure?"));
    ASSERT_EQ(monitor->Model().TreeViewFormer.Roots().size(), 1u);
    const TreeNode& computer = *monitor->Model().TreeViewFormer.First();
    // Of the two users the open one is left, and the computer stays as its parent.
    ASSERT_EQ(computer.Count(), 1u);
    EXPECT_EQ(computer.Children()[0]->Text(), "127.0.0.5");
    EXPECT_EQ(monitor->Model().FormerUserCount, monitor->Model().CurrentUserCount());
    EXPECT_EQ(Status(1), "Number of former users: 1");
    // The selection ends on the computer, which is a node that survives the clearing.
    EXPECT_EQ(monitor->Model().TreeViewFormer.Selected(), &computer);
}

TEST_F(MainWindowTest, CollapsingTheHistoryLeavesTheCurrentTreeExpanded) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    // Both trees are opened fully first; otherwise an unchanged current tree could not be told
    // from a collapsed one.
    monitor->Model().TreeViewFormer.FullExpand();
    monitor->Model().TreeViewCurrent.FullExpand();
    form->Actions().CollapseFormer->trigger();
    EXPECT_FALSE(monitor->Model().TreeViewFormer.First()->Expanded);
    EXPECT_TRUE(monitor->Model().TreeViewCurrent.First()->Expanded);
    EXPECT_TRUE(monitor->Model().TreeViewCurrent.First()->Children().front()->Expanded);
}

TEST_F(MainWindowTest, TheReportIsWrittenWhereTheUserSaysAndNotWhenCancelled) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    TempFolder out;
    files.answer = "";
    form->Actions().SaveFormer->trigger();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].folder, "");
    EXPECT_EQ(files.asked[0].name, "");
    EXPECT_EQ(files.asked[0].filter, "");

    files.answer = out / "report.txt";
    form->Actions().SaveFormer->trigger();
    const std::string text = PrivateFolders::ReadFile(files.answer);
    EXPECT_THAT(text, StartsWith("Log file generated by Vantry on "));
    EXPECT_THAT(text, HasSubstr("\r\n\r\n"));
    // A user's line starts at the margin, while a share's line below it is indented by ten spaces.
    EXPECT_THAT(text, HasSubstr("\r\n127.0.0.5     alice     "));
    EXPECT_THAT(text, HasSubstr("\r\n          docs     "));
}

TEST_F(MainWindowTest, TheExportIsCsvOrJsonByTheChosenSuffixWithIsoTimes) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    TempFolder out;
    // The suffix is in capitals on purpose of the check: JSON has to be chosen whatever the case
    // of the letters.
    files.answer = out / "history.JSON";
    form->Actions().ExportFormer->trigger();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].filter, "CSV files (*.csv);;JSON files (*.json)");
    const nlohmann::json json = nlohmann::json::parse(PrivateFolders::ReadFile(files.answer));
    // No file is open here, so there is no third entry.
    ASSERT_EQ(json.size(), 2u) << json.dump();  // the user and its share
    EXPECT_EQ(json[0]["client"], "127.0.0.5");
    EXPECT_EQ(json[1]["share"], "docs");
    // ISO 8601 with the offset, the moment the clock says.
    const QDateTime enter =
        QDateTime::fromString(QString::fromStdString(json[0]["enter"].get<std::string>()), Qt::ISODate);
    ASSERT_TRUE(enter.isValid()) << json[0]["enter"];
    // Compared as seconds since the epoch, so the test does not depend on the time zone the text
    // was written in.
    EXPECT_EQ(enter.toSecsSinceEpoch(), ToDateTime(clock.Now()).toSecsSinceEpoch());
    // An open connection has no exit time, and the export says so with null instead of a made-up
    // time.
    EXPECT_TRUE(json[0]["exit"].is_null());

    files.answer = out / "history.csv";
    form->Actions().ExportFormer->trigger();
    EXPECT_THAT(PrivateFolders::ReadFile(files.answer),
                StartsWith("computer,client,account,address,host,share,file,enter,exit,enter_status,"
                           "exit_status\r\n"));
    EXPECT_THAT(PrivateFolders::ReadFile(files.answer), HasSubstr(",127.0.0.5,alice,"));
}

// ---------------------------------------------------------------------------------------------
// The main log

TEST_F(MainWindowTest, LogLinesCarryTheTimeOfDayInAngleBracketsFromAnyThread) {
    Make();
    // A fixed time that does not move during the test, so both lines carry the same stamp and the
    // expected text can be worked out from the clock afterwards.
    clock.Set(46000.5 + 5 * kSecond);
    form->Log().Line("first");
    std::thread worker([&] { form->Log().Line("from a worker"); });
    // Once the thread has ended its line has been handed over, and sending the posted events
    // brings it into the log on this thread. Without that step the second line could still be
    // missing.
    worker.join();
    QCoreApplication::sendPostedEvents();

    const std::string time = form->View().FormatTime(clock.Now());
    EXPECT_EQ(form->Log().Lines(), QStringList({QString::fromStdString("<" + time + "> first"),
                                                QString::fromStdString("<" + time + "> from a worker")}));
    EXPECT_TRUE(form->LogEdit().isReadOnly());
}

TEST_F(MainWindowTest, SavingTheLogWritesEveryLineAndSaysWhere) {
    Make();
    form->Log().Line("one");
    form->Log().Line("two");
    TempFolder out;
    files.answer = out / "MainDisplay.Log";

    // Runs the whole save within the click, since the file chooser answers at once.
    form->PageWidgets().LogSave->click();

    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].folder, monitor->Folder());
    EXPECT_EQ(files.asked[0].name, "MainDisplay.Log");
    EXPECT_EQ(files.asked[0].filter, "Log Files (*.log)");
    const std::string saved = PrivateFolders::ReadFile(files.answer);
    // Matches the whole file: exactly the two lines. The message about the saving is added after
    // the file is written and so is not part of it.
    EXPECT_THAT(saved, testing::MatchesRegex("<[^>]+> one\r\n<[^>]+> two\r\n"));
    EXPECT_THAT(form->Log().Lines().back().toStdString(),
                HasSubstr("> Saved main display log to " + files.answer));

    form->PageWidgets().LogClear->click();
    EXPECT_TRUE(form->Log().Lines().isEmpty());
}

TEST_F(MainWindowTest, AHistoryFromAnEarlierRunBringsItsComputersBackOnLine) {
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    Start();
    // Writes the history without a question, with alice's connection ended by the program's exit.
    form->EndSession();
    Destroy();
    // The client leaves while no monitor is running, so the next start finds nobody connected.
    source.Disconnect("127.0.0.5");

    // With nothing added by the fixture, a computer in the list can come only from the stored
    // history.
    Make(false);
    ASSERT_NE(monitor->Model().ServerList, nullptr);
    EXPECT_TRUE(monitor->Model().ServerList->Online);
    // The one entry of the earlier run counts as a former user, while the caption below counts
    // open connections and says 0.
    EXPECT_EQ(monitor->Model().FormerUserCount, 1);
    Start();
    EXPECT_EQ(HintLines(), 0);
    EXPECT_EQ(form->windowTitle(), "Vantry v2.5 - 0 share connection(s)");
}

}  // namespace
}  // namespace vantry::test
