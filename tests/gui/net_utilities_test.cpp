// The "Net Utilities" page and the trees' "Whois" window: the controls drive the network tools
// (over a scripted echo service and a connector whose far end the test plays) and show their
// lines; the save buttons, "Change Server", the user menu's whois item.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "core/NodeTree.h"
#include "core/Server.h"
#include "guard/NetLogs.h"
#include "guard/Whois.h"
#include "gui/GuiFakes.h"
#include "gui/MainWindow.h"
#include "gui/NetUtilitiesPage.h"
#include "gui/OptionsForm.h"
#include "gui/WhoisForm.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeEcho.h"
#include "support/FakeNetSource.h"
#include "support/FakeNetTools.h"
#include "support/FakeRunningPrograms.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"
#include "support/TestUtil.h"

namespace vantry::test {
namespace {

// Presses the page's buttons as a user would and compares the lines that reach its text views, the
// files it saves and the dialogs it opens. The fixture writes the settings, builds a Monitor over
// fakes, then a TMainForm over that monitor, and takes the page from the form. Trace replies come
// from the script held by the echo fake, while whois replies are bytes the test sends from the far
// end of the connector's socket. Lines arrive through the event loop, so a test waits for a number
// of lines before it compares them.
constexpr const char* kQuietSettings =
    "[Kick]\r\nWhoToKick=0\r\n[Options]\r\nLaunch=0\r\nSiren=0\r\nPopup=0\r\nWhoisServer=whois.example."
    "test\r\n";

// Splitting an empty text would give a list holding one empty string, size 1, so an empty document
// is answered apart with a list of size 0.
QStringList Shown(const QPlainTextEdit& edit) {
    return edit.document()->isEmpty() ? QStringList() : edit.toPlainText().split(QLatin1Char('\n'));
}

class NetUtilitiesTest : public testing::Test {
  protected:
    NetUtilitiesTest() {
        folders.WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
        echo.script = FakeEchoService::Path({Ip(10, 0, 1, 1)}, Ip(10, 0, 9, 9));
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        m.RunningPrograms = &programs;
        m.Echo = &echo;
        m.Connector = &connector;
        m.Listener = &listener;
        // The monitor receives plain pointers to members of this fixture, so those members have to
        // outlive it.
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;
        f.Box = &box;
        f.Files = &files;
        f.TrayHost = std::make_unique<FakeTrayHost>();
        f.OpenUrl = [](const QUrl&) { return true; };
        f.Quit = [] {};
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        // No server in the model yet: one entry is added, and the test for null keeps a second
        // from being added when there is one.
        if (monitor->Model().ServerList == nullptr)
            monitor->Model().AddComputer("", "", false);
        page = &form->NetUtilitiesPage();
    }
    ~NetUtilitiesTest() override {
        // The form was built on the monitor and the monitor on the fakes, so they go in that
        // order, while the fakes still exist.
        form.reset();
        monitor.reset();
    }

    PrivateFolders folders;
    FakeNetSource source;
    FakeRunningPrograms programs;
    FakeClock clock{36330.5};
    FakeSound sound;
    Dispatcher dispatcher;
    FakeMessageBox box;
    FakeFileChooser files;
    FakeEchoService echo;
    PairConnector connector;
    FakeTcpListener listener;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
    TNetUtilitiesPage* page = nullptr;
};

TEST_F(NetUtilitiesTest, TraceHalfRunsATraceAndShowsItsLines) {
    EXPECT_FALSE(page->Resolve->isChecked());
    page->TRExecute->click();  // empty: nothing
    EXPECT_TRUE(Shown(*page->TRDisp).isEmpty());

    page->TREdit->setText("10.0.9.9");
    page->TRExecute->click();
    QTRY_COMPARE(Shown(*page->TRDisp).size(), 4);
    const QStringList lines = Shown(*page->TRDisp);
    // Only the tail of the heading is compared, which leaves room for text in front of it.
    EXPECT_TRUE(lines[0].endsWith("==[Starting TraceRoute: 10.0.9.9]=="));
    EXPECT_EQ(lines.mid(1), QStringList({"- 10.0.1.1", "- 10.0.9.9", "==[End TraceRoute]=="}));

    // "Save": the trace route log, where the user says, ".log" added when no type is given.
    files.answer = folders.DataFile("mytrace");
    page->TRSave->click();
    ASSERT_EQ(files.asked.size(), 1u);
    EXPECT_EQ(files.asked[0].name, "TraceLog.Log");
    EXPECT_EQ(files.asked[0].filter, "Log files (*.log)");
    // The saved file is held against the monitor's log rather than against the text in the view.
    EXPECT_EQ(SplitFileLines(ReadFile(folders.DataFile("mytrace.log"))),
              monitor->Tools().Logs.TraceRouteLog.Lines());
}

TEST_F(NetUtilitiesTest, WhoisHalfShowsTheAnswerAndEmptiesTheQueryAtTheEnd) {
    page->WhoisEdit->setText("10.0.0.1");
    page->WhoisExecute->click();
    // The test plays the whois server on this end of the first connection; without a connection it
    // stops here, before the descriptor is used.
    const int far = connector.FarEnd(0);
    ASSERT_GE(far, 0);
    // The escape byte 0x1b in the second line has to appear as the four visible characters \x1b,
    // so a server cannot put raw control bytes on the page.
    const std::string answer = "netname: TEST\r\nbad\x1b[2Jbyte\r\n";
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a signal that would end the
    // whole test program. The shutdown that follows gives the reader its end of file, which is how
    // a whois reply ends.
    ASSERT_EQ(::send(far, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size()));
    ::shutdown(far, SHUT_WR);
    QTRY_COMPARE(Shown(*page->WhoisDisp).size(), 4);
    EXPECT_EQ(Shown(*page->WhoisDisp),
              QStringList({"==[Looking up 10.0.0.1 on whois.example.test]==", " - netname: TEST",
                           " - bad\\x1b[2Jbyte", "==[End of Lookup]=="}));
    EXPECT_EQ(page->WhoisEdit->text(), "");
    EXPECT_THAT(connector.Hosts(), testing::ElementsAre("whois.example.test"));

    files.answer = folders.DataFile("who.log");
    page->WhoisSave->click();
    EXPECT_EQ(files.asked.back().name, "WhoIs.Log");
    EXPECT_EQ(SplitFileLines(ReadFile(folders.DataFile("who.log"))), monitor->Tools().Logs.WhoisLog.Lines());
}

TEST_F(NetUtilitiesTest, ChangeServerOpensThePreferencesOfTheOptions) {
    // Stays empty if the dialog never opens, and the comparison at the end then fails.
    std::optional<OptionsPage> shownPage;
    // Set up before the click, because the modal dialog holds the click until it is closed.
    AnswerModal<TOptionsForm>([&](TOptionsForm& d) {
        shownPage = d.CurrentPage();
        d.reject();
    });
    page->ChangeServer->click();
    EXPECT_EQ(shownPage, OptionsPage::Preferences);
}

TEST_F(NetUtilitiesTest, WhoisItemOfTheTreesShowsTheUsersAnswer) {
    source.Connect("docs", "PC7", "alice");
    // The connection exists only in the fake source so far; the tick and the settled reads bring
    // it into the model, where it counts as one user.
    monitor->TimerTick();
    ASSERT_TRUE(monitor->Cycle().Settle());  // the tick's reads
    ASSERT_EQ(monitor->Model().CurrentUserCount(), 1);
    form->Pages().setCurrentWidget(form->PageWidgets().Current);
    NodeTree& tree = monitor->Model().TreeViewCurrent;
    ASSERT_NE(tree.First(), nullptr);
    ASSERT_FALSE(tree.First()->Children().empty());
    TreeNode* userNode = tree.First()->Children().front().get();
    auto* user = dynamic_cast<TUser*>(userNode->Data());
    tree.Select(userNode);
    QTreeView& view = form->CurrentTree();
    // The click point is the middle of the current row, so the node has to be selected in the tree
    // first.
    const QPoint at = view.visualRect(view.currentIndex()).center();

    // The flag without lines: still off.
    user->HasWhois = true;
    form->TreeViewMouseDown(view, at);
    EXPECT_FALSE(form->Actions().WhoisItem->isEnabled());
    EXPECT_FALSE(form->Actions().TraceRouteItem->isEnabled());

    *user->WhoisText = {"inetnum: 10.0.0.0", "netname: TEST"};
    // Pressed again at the same place, now with both the flag and the lines present.
    form->TreeViewMouseDown(view, at);
    EXPECT_TRUE(form->Actions().WhoisItem->isEnabled());
    QStringList shown;
    AnswerModal<TWhoisForm>([&](TWhoisForm& d) {
        EXPECT_EQ(d.windowTitle(), "Whois");
        shown = Shown(d.Text());
        d.reject();
    });
    form->Actions().WhoisItem->trigger();
    EXPECT_EQ(shown, QStringList({"inetnum: 10.0.0.0", "netname: TEST"}));
}

// With VANTRY_SCREENSHOTS=<folder>: the page after a trace and a look-up, as PNG.
TEST_F(NetUtilitiesTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VANTRY_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTRY_SCREENSHOTS not set";
    // Three hops before the target, so the finished trace has 6 lines: the heading, four addresses
    // and the end line.
    echo.script =
        FakeEchoService::Path({Ip(192, 168, 1, 1), Ip(10, 20, 0, 1), Ip(10, 20, 7, 1)}, Ip(10, 20, 7, 42));
    form->show();
    // The first activation takes the window to the tray; then it is opened again.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    monitor->Cycle().Settle();  // the first tick's reads
    form->AppRestore();
    form->Pages().setCurrentWidget(form->PageWidgets().NetUtilities);
    page->TREdit->setText("10.20.7.42");
    page->TRExecute->click();
    page->WhoisEdit->setText("10.20.7.42");
    page->WhoisExecute->click();
    const int far = connector.FarEnd(0);
    const std::string answer =
        "% This is a test registry\r\n\r\ninetnum:        10.20.0.0 - 10.20.255.255\r\nnetname:        "
        "EXAMPLE-NET\r\ncountry:        ZZ\r\nstatus:         ASSIGNED\r\n";
    ::send(far, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(far, SHUT_WR);
    // Both tools run side by side on the event loop, so one wait covers the two views.
    QTRY_VERIFY(Shown(*page->WhoisDisp).size() > 5 && Shown(*page->TRDisp).size() > 4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QTest::qWait(200);
    ASSERT_TRUE(form->grab().save(folder + "/page-net-utilities.png"));

    // Built straight from the reply split into lines, without a user node or its menu item.
    TWhoisForm whois(SplitWhoisReply(answer), form.get());
    whois.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whois));
    QTest::qWait(100);
    ASSERT_TRUE(whois.grab().save(folder + "/whois-window.png"));
}

}  // namespace
}  // namespace vantry::test
