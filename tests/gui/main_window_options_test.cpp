// The options dialog and the access password in the main window: each opener shows its page,
// Cancel and OK as the window sees them, the "Main" page's status lines and log lines, the
// settings and lists written at the end and read at the next start, and the password in front of
// the tray's open item and double click (never in front of the program's own pop-up).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "gui/GuiFakes.h"
#include "gui/IPFilterForm.h"
#include "gui/MainWindow.h"
#include "gui/OptionsForm.h"
#include "gui/ProgramNameForm.h"
#include "gui/PwCheckForm.h"
#include "gui/PwForm.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "policy/AccessPassword.h"
#include "support/FakeNetSource.h"
#include "support/FakeRunningPrograms.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"
#include "support/ProgramFiles.h"

namespace vantry::test {
namespace {

// Answers the modal dialog of type T once it is up (it may come from a queued call), looking
// every 10 ms for at most 5 s; a dialog nobody answered is a failure rather than a hang.
template <class T>
void AnswerWhenUp(std::function<void(T&)> answer) {
    // The helper returns before the timer has fired, so nothing outside owns the timer; both ways
    // out of the lambda stop it and hand it to deleteLater.
    auto* poll = new QTimer;
    // Kept on the heap because the lambda outlives this call and may be copied with its captures;
    // a local counter would be gone by the first timeout.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, answer] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the answer runs, since an answer may spin the event loop again and a
            // timer still running would then answer the same dialog twice. deleteLater rather than
            // delete, as this lambda is running from the timer's own signal.
            poll->deleteLater();
            poll->stop();
            answer(*dialog);
        } else if (++*tries > 500) {
            // Reached at the 501st look without a match: 501 looks 10 ms apart are about 5 s. A
            // modal dialog of another type counts as a miss too, because the cast gives null for
            // it.
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " came up";
        }
    });
    poll->start(10);
}

// Runs a real monitor and main window over fakes for the network source, running programs, clock,
// sound, message box, file chooser and tray. A test calls Make, then Start for the first
// activation. Calling Make again acts as a restart: window and monitor are new, while the folders
// and the source stay, so what the last run wrote is read back.
class MainOptionsTest : public testing::Test {
  protected:
    MainOptionsTest() {
        // Written here and not in Make, so that a second Make within a test finds the settings the
        // earlier window left and not these again.
        folders.WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
    }
    ~MainOptionsTest() override { Destroy(); }
    // The window holds a reference to the monitor, so it has to go first. Resetting an empty
    // pointer does nothing, which lets Make and the destructor call this at any point.
    void Destroy() {
        form.reset();
        monitor.reset();
    }
    void Make() {
        Destroy();
        auto host = std::make_unique<FakeTrayHost>();
        // Taken before the host is moved into the window's facilities; it can be used until the
        // window goes, and the next Make sets it afresh.
        tray = host.get();
        tray->available = trayAvailable;
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        m.RunningPrograms = &programs;
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;
        f.Box = &box;
        f.Files = &files;
        f.TrayHost = std::move(host);
        // Reports success without starting a browser; Quit below does nothing, so a window that
        // closes does not end the test's event loop.
        f.OpenUrl = [](const QUrl&) { return true; };
        f.Quit = [] {};
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        // A history read at the start may have brought a computer back already; adding one
        // regardless would leave the model with two.
        if (monitor->Model().ServerList == nullptr)
            monitor->Model().AddComputer("", "", false);
    }
    // Shows the window, delivers the queued first activation and waits for the reads it began.
    // Afterwards the window is in the tray, or minimised when there is no tray, so a test that
    // needs to see it must restore it.
    void Start() {
        form->show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        monitor->Cycle().Settle();  // the first tick's reads
    }
    // Gives the last n log lines without their time. A line reads "<time> text", and everything
    // after the first "> " is kept, even if the text holds another one.
    QStringList LogTail(int n) {
        const QStringList all = form->Log().Lines();
        QStringList tail;
        // With 5 lines and n = 3 the loop starts at 2; with fewer than n lines the difference is
        // negative and the start is held at 0.
        for (int i = std::max(0, static_cast<int>(all.size()) - n); i < all.size(); ++i)
            tail << all[i].section("> ", 1);
        return tail;
    }

    // Declared before the window, so destroyed after it: the settings written as the window goes
    // still find their folder.
    PrivateFolders folders;
    FakeNetSource source;
    FakeRunningPrograms programs;
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    FakeMessageBox box;
    FakeFileChooser files;
    FakeTrayHost* tray = nullptr;
    // Read in Make, so a test has to change it before that call.
    bool trayAvailable = true;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainOptionsTest, EachOpenerShowsItsPage) {
    Make();
    Start();
    const struct {
        QPushButton* button;
        OptionsPage page;
    } openers[] = {{form->PageWidgets().TrojanOptions, OptionsPage::Trojans},
                   {form->PageWidgets().NetStatusOptions, OptionsPage::NetStatus},
                   {form->PageWidgets().AutoTraceOptions, OptionsPage::Preferences}};
    for (const auto& o : openers) {
        // Stays empty if the dialog is not answered, and an empty optional equals no page, so the
        // comparison below fails instead of passing by chance.
        std::optional<OptionsPage> shown;
        // Has to be arranged before the click: the click does not return until the modal dialog is
        // closed.
        AnswerModal<TOptionsForm>([&](TOptionsForm& d) {
            shown = d.CurrentPage();
            d.CancelButton().click();
        });
        o.button->click();
        EXPECT_EQ(shown, o.page) << o.button->objectName().toStdString();
    }
    // The View menu: the page last shown.
    std::optional<OptionsPage> shown;
    AnswerModal<TOptionsForm>([&](TOptionsForm& d) {
        shown = d.CurrentPage();
        // Changes the page and then cancels: the next opening shows IPFilter, so the page last
        // shown is remembered even when the values are dropped.
        d.Pages().setCurrentIndex(static_cast<int>(OptionsPage::IPFilter));
        d.CancelButton().click();
    });
    form->Actions().Options->trigger();
    EXPECT_EQ(shown, OptionsPage::Preferences);
    AnswerModal<TOptionsForm>([&](TOptionsForm& d) {
        shown = d.CurrentPage();
        d.CancelButton().click();
    });
    form->Actions().Options->trigger();
    EXPECT_EQ(shown, OptionsPage::IPFilter);
}

TEST_F(MainOptionsTest, ActivationWritesTheLinesAndTheStatusTexts) {
    Make();
    Start();
    EXPECT_EQ(LogTail(3),
              QStringList({"NetBus network connectivity check enabled.", "Auto Trojan scan is activated.",
                           "Trojan listening ports have been activated."}));
    EXPECT_EQ(form->PageWidgets().TrojanScannerStatus->text(), "Active");
    EXPECT_EQ(form->PageWidgets().NetStatus->text(), "Active");
    EXPECT_EQ(form->PageWidgets().AutoTraceStatus->text(), "Both");

    // OK applies at once: TellMain with the new values and the refresh interval.
    AnswerModal<TOptionsForm>([](TOptionsForm& d) {
        // These clicks toggle boxes that start checked, which turns the status texts from "Active"
        // to "Disabled". Without the trace route, "Both" becomes "Whois Only".
        d.cbTrojanScan().click();
        d.NetStatEnabled().click();
        d.TraceRouteCheckBox().click();
        d.RefreshSpinEdit().setValue(3000);
        d.OkButton().click();
    });
    form->PageWidgets().TrojanOptions->click();
    EXPECT_EQ(LogTail(3), QStringList({"NetBus network connectivity check enabled.",
                                       "Auto Trojan scan has been disabled.",
                                       "Trojan listening ports have been disabled."}));
    EXPECT_EQ(form->PageWidgets().TrojanScannerStatus->text(), "Disabled");
    EXPECT_EQ(form->PageWidgets().NetStatus->text(), "Disabled");
    EXPECT_EQ(form->PageWidgets().AutoTraceStatus->text(), "Whois Only");
    EXPECT_EQ(form->RefreshTimer().interval(), 3000);
}

TEST_F(MainOptionsTest, CancelLeavesTheTimerAndPutsTheIdleLimitBack) {
    Make();
    Start();
    const int interval = form->RefreshTimer().interval();
    // A value the spin box is not set to, so a dialog that was not answered shows up as a failure
    // against 5.
    int idleWhileOpen = -1;
    AnswerModal<TOptionsForm>([&](TOptionsForm& d) {
        d.IdleTimeSpinEdit().setValue(5);
        d.RefreshSpinEdit().setValue(9000);
        // The new idle limit is already in the live settings while the dialog is open. That is why
        // Cancel has work to do here: it must put 10 back.
        idleWhileOpen = monitor->Settings().Kick().Idle;
        d.CancelButton().click();
    });
    form->Actions().Options->trigger();
    EXPECT_EQ(idleWhileOpen, 5);
    EXPECT_EQ(monitor->Settings().Kick().Idle, 10);
    EXPECT_EQ(monitor->Settings().Options().Refresh, 1000);
    EXPECT_EQ(form->RefreshTimer().interval(), interval);
}

TEST_F(MainOptionsTest, EverySettingAndBothListsSurviveARestart) {
    Make();
    Start();
    AnswerModal<TOptionsForm>([](TOptionsForm& d) {
        d.IdleTimeSpinEdit().setValue(7);
        d.MaxNumberSpinEdit().setValue(3);
        d.RememberSpinEdit().setValue(50);
        // Clicks toggle: Quake, IPFilter and IPC start off and are stored as 1, Whois and RegCheck
        // start on and are stored as 0.
        d.QuakeCheckBox().click();
        d.IPFilterCheckBox().click();
        d.IPCCheckBox().click();
        d.WhoisCheckBox().click();
        d.RegScanBox().click();
        d.seScanInt().setValue(120);
        d.WhoIsServerEdit().setEditText("whois.example.org");
        // Arranged from inside the outer answer, because the Add button opens a second modal
        // dialog on top of the options and blocks until that one is closed.
        AnswerModal<TProgramNameForm>([](TProgramNameForm& p) {
            p.Edit().setText("/opt/game/run");
            p.OkButton().click();
        });
        d.AddProgramButton().click();
        AnswerModal<TIPFilterForm>([](TIPFilterForm& p) {
            p.Edit().setText("10.1.*.*");
            p.OkButton().click();
        });
        d.AddFilterButton().click();
        d.OkButton().click();
    });
    form->Actions().Options->trigger();
    // Stands for the end of the program; the files are read after it so that what the closing
    // window writes is included.
    Destroy();

    const std::string ini = folders.ReadSettings();
    for (const char* line : {"Idle=7", "MaxNumber=3", "Count=50", "Quake=1", "IPFilter=1", "IPC=1", "Whois=0",
                             "RegCheck=0", "Interval=120", "WhoisServer=whois.example.org", "Toolbar=1"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
    // The path was typed in lower case and is kept in upper case, one entry to a line ended by CR
    // LF.
    EXPECT_EQ(PrivateFolders::ReadFile(folders.DataFile("ProgramList.dat")), "/OPT/GAME/RUN\r\n");
    EXPECT_EQ(PrivateFolders::ReadFile(folders.DataFile("IPFilterList.dat")), "10.1.*.*\r\n");

    Make();
    // Refers into the monitor made just above, so it must not be used after another Make or
    // Destroy.
    const OptionValues& o = monitor->Settings().Options();
    EXPECT_EQ(o.Idle, 7);
    EXPECT_TRUE(o.Quake && o.IPFilter && o.IPC);
    EXPECT_EQ(o.WhoisServer, "whois.example.org");
    EXPECT_EQ(monitor->Programs().Paths, std::vector<std::string>{"/OPT/GAME/RUN"});
    EXPECT_EQ(monitor->IPFilter().Patterns, std::vector<std::string>{"10.1.*.*"});
    AnswerModal<TOptionsForm>([](TOptionsForm& d) {
        EXPECT_EQ(d.IdleTimeSpinEdit().value(), 7);
        EXPECT_TRUE(d.QuakeCheckBox().isChecked());
        EXPECT_EQ(d.ProgramListView().topLevelItemCount(), 1);
        d.CancelButton().click();
    });
    form->Actions().Options->trigger();
}

TEST_F(MainOptionsTest, AProgramAddedInTheDialogTriggersAtTheNextTick) {
    Make();
    Start();
    source.Connect("docs", "PC1", "alice");
    // Lets the monitor take in alice's connection first; without it there would be nobody to
    // disconnect when the program is found.
    monitor->TimerTick();
    monitor->Cycle().Settle();
    AnswerModal<TOptionsForm>([](TOptionsForm& d) {
        d.QuakeCheckBox().click();
        AnswerModal<TProgramNameForm>([](TProgramNameForm& p) {
            p.Edit().setText("/opt/game/run");
            p.OkButton().click();
        });
        d.AddProgramButton().click();
        d.OkButton().click();
    });
    form->Actions().Options->trigger();
    // Lower case here against the upper-case entry in the list, so the match must not depend on
    // case.
    programs.running = {"/opt/game/run"};
    monitor->TimerTick();
    monitor->Cycle().Settle();
    EXPECT_EQ(monitor->Engine().Mode(), DisconnectMode::KickAll);
    // One open connection, hence exactly one kick.
    ASSERT_EQ(source.kicks.size(), 1u);
    // With the program gone, the next tick has to lead back from KickAll to KickNobody without any
    // user action.
    programs.running.clear();
    monitor->TimerTick();
    monitor->Cycle().Settle();
    EXPECT_EQ(monitor->Engine().Mode(), DisconnectMode::KickNobody);
}

TEST_F(MainOptionsTest, TheTrayAsksForThePasswordOnlyWhenOneIsSet) {
    Make();
    Start();
    ASSERT_TRUE(form->isHidden());
    // None set: at once, without a dialog (a dialog would be a failure of AnswerModal's kind).
    form->Actions().TrayOpen->trigger();
    EXPECT_TRUE(form->isVisible());

    // Set through the View menu's dialog.
    AnswerModal<TpwForm>([](TpwForm& d) {
        d.NewEdit().setText("Secret9");
        d.OkButton().click();
    });
    form->Actions().Password->trigger();
    // The settings hold a record made from the password, which is what later checks work on.
    ASSERT_TRUE(IsAccessPasswordRecord(monitor->Settings().StoredPassword()));
    // Back to the tray, so that the next opening has to pass the question.
    form->AppMinimize();

    AnswerModal<TpwCheckForm>([](TpwCheckForm& d) {
        d.Edit().setText("secret9");
        d.OkButton().click();
        // A wrong password leaves the dialog up, so Cancel is needed for the trigger call below to
        // return.
        EXPECT_TRUE(d.isVisible());
        d.CancelButton().click();
    });
    form->Actions().TrayOpen->trigger();
    EXPECT_TRUE(form->isHidden()) << "stays in the tray";
    EXPECT_EQ(box.Texts().back(), "Invalid password.");

    AnswerModal<TpwCheckForm>([](TpwCheckForm& d) {
        d.Edit().setText("Secret9");
        d.OkButton().click();
    });
    // The double click takes the same path through the question as the menu item did.
    tray->Fire(ITrayHost::Mouse::DoubleClick);
    EXPECT_TRUE(form->isVisible());

    // The program's own pop-up (a new connection with "Popup window on new connection") asks nothing.
    form->AppMinimize();
    form->View().PopUp();
    EXPECT_TRUE(form->isVisible());

    // Removed: the next restore asks nothing again.
    AnswerModal<TpwForm>([](TpwForm& d) {
        d.OldEdit().setText("SECRET9");
        d.OkButton().click();
    });
    form->Actions().Password->trigger();
    EXPECT_EQ(monitor->Settings().StoredPassword(), "");
    form->AppMinimize();
    form->Actions().TrayOpen->trigger();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainOptionsTest, WithoutATrayTheWindowManagersRestoreAsksThePasswordToo) {
    trayAvailable = false;
    Make();
    Start();
    ASSERT_TRUE(form->isMinimized());
    // Stored directly, without the dialog, because this test is about the restore and not about
    // setting a password.
    ASSERT_TRUE(monitor->Settings().SetStoredPassword(NewPasswordValue("Secret9").value()));

    int asked = 0;
    // Polls instead of using AnswerModal, since the question may come from a queued call after the
    // state change has returned. The lambda refers to a local counter, so the wait below must
    // finish before the test ends.
    AnswerWhenUp<TpwCheckForm>([&](TpwCheckForm& d) {
        ++asked;
        d.CancelButton().click();
    });
    // Clears just the minimised bit and keeps the other state bits, such as maximised.
    form->setWindowState(form->windowState() & ~Qt::WindowMinimized);  // as the taskbar does
    QTRY_COMPARE(asked, 1);
    // Cancel sends the window back to the minimised state, and this too may need a turn of the
    // event loop.
    QTRY_VERIFY(form->isMinimized());
    EXPECT_FALSE(form->Actions().TrayMinimize->isEnabled());

    AnswerWhenUp<TpwCheckForm>([&](TpwCheckForm& d) {
        ++asked;
        d.Edit().setText("Secret9");
        d.OkButton().click();
    });
    form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    QTRY_COMPARE(asked, 2);
    QTRY_VERIFY(!form->isMinimized());
    EXPECT_TRUE(form->Actions().TrayMinimize->isEnabled());
}

// With VANTRY_SCREENSHOTS=<folder>: the "Main" page with its status lines, as PNG.
TEST_F(MainOptionsTest, Screenshot) {
    const QString folder = qEnvironmentVariable("VANTRY_SCREENSHOTS");
    // The folder must exist already: saving does not create it, and a failed save fails the test.
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTRY_SCREENSHOTS not set";
    Make();
    Start();
    // Start leaves the window out of sight, and a hidden window would not become exposed.
    form->AppRestore();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Runs the event loop a little longer, so that pending layout and paint events are handled
    // before the picture is taken.
    QTest::qWait(200);
    ASSERT_TRUE(form->grab().save(folder + "/main-status-lines.png"));
}

}  // namespace
}  // namespace vantry::test
