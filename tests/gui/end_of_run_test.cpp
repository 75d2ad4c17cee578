// The end of a run at any moment, offscreen with real boxes: SIGTERM and SIGHUP with the close
// question or a command's dialog open; what counts as an activation; the time format; the
// place a maximised window keeps and the order of the keys written at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <memory>
#include <span>

#include "core/HistoryRecord.h"
#include "gui/EndSignals.h"
#include "gui/GuiFakes.h"
#include "gui/KickForm.h"
#include "gui/MainWindow.h"
#include "gui/QtMainView.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"
#include "support/ProgramFiles.h"

namespace vantry::test {
namespace {

class EndOfRunTest : public testing::Test {
  protected:
    EndOfRunTest() {
        folders.WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
    }
    ~EndOfRunTest() override { Destroy(); }

    void Destroy() {
        form.reset();
        monitor.reset();
    }
    // The window as the program makes it, with Qt's own boxes (nobody answers them).
    void Make(bool watch = true) {
        Destroy();
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;
        f.TrayHost = std::make_unique<FakeTrayHost>();
        f.Quit = [this] { ++quits; };
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        if (watch)
            monitor->Model().AddComputer("", "", false);
        form->show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        monitor->Cycle().Settle();  // the first tick's reads
        RouteEndSignals(*form, [this] { form->EndSession(); });
    }
    int HintLines() {
        return static_cast<int>(form->Log().Lines().filter(QString::fromLatin1(kAddComputerHint)).size());
    }

    // Sends sig once a modal widget that pleases `open` is up; fails (and closes it) when that
    // widget is still up 10 s later.
    void SignalWhenOpen(int sig, std::function<bool(QWidget&)> open) {
        signalled_ = false;
        stuck_ = false;
        poll_ = std::make_unique<QTimer>();
        poll_->setInterval(10);
        QObject::connect(poll_.get(), &QTimer::timeout, [this, sig, open] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!signalled_ && modal != nullptr && open(*modal)) {
                signalled_ = true;
                ::raise(sig);
            }
        });
        poll_->start();
        QTimer::singleShot(10000, [this] {
            if (QApplication::activeModalWidget() != nullptr) {
                stuck_ = true;
                CloseModalBoxes();
            }
        });
    }

    PrivateFolders folders;
    FakeNetSource source;
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    int quits = 0;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
    bool signalled_ = false;
    bool stuck_ = false;
    std::unique_ptr<QTimer> poll_;
};

TEST_F(EndOfRunTest, ASignalWhileTheCloseQuestionIsOpenEndsTheSessionWithTheHistory) {
    ASSERT_TRUE(CatchEndSignals());
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        source.Connect("docs", "127.0.0.5", "alice");
        Make();
        SignalWhenOpen(sig, [](QWidget& w) {
            auto* box = qobject_cast<QMessageBox*>(&w);
            return box != nullptr && box->text() == QString::fromLatin1(kCloseQuestion);
        });

        form->close();

        EXPECT_TRUE(signalled_);
        EXPECT_FALSE(stuck_) << "the question waited for an answer";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(quits, 1);
        const std::vector<HistoryRecord> records =
            HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat")));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[1].ExitStatus, ConnectionStatus::ProgramExited);
        Destroy();
        quits = 0;
        source.Disconnect("127.0.0.5");
        std::filesystem::remove(folders.DataFile("Tree.dat"));
    }
}

TEST_F(EndOfRunTest, ASignalWhileACommandsDialogIsOpenEndsTheSessionOnceTheCommandIsDone) {
    ASSERT_TRUE(CatchEndSignals());
    source.Connect("docs", "127.0.0.5", "alice");
    Make();
    SignalWhenOpen(SIGTERM, [](QWidget& w) { return qobject_cast<TKickForm*>(&w) != nullptr; });

    form->Actions().KickMode->trigger();
    EXPECT_TRUE(signalled_);
    EXPECT_FALSE(stuck_);
    // The end waits for the command to return, then goes its usual way.
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 5000);
    EXPECT_EQ(HistoryRecordsOf(PrivateFolders::ReadFile(folders.DataFile("Tree.dat"))).size(), 3u);
}

TEST_F(EndOfRunTest, OnlyAWindowOfThisProgramOrTheTrayMakesAnActivation) {
    // No computer watched: every activation writes the hint into the main log.
    Make(false);
    // Back on the screen (the first activation sent it to the tray), without an activation.
    form->showNormal();
    QCoreApplication::processEvents();
    const int before = HintLines();
    QWindow* main = form->windowHandle();
    QWindow other;  // another window of this program: a dialog that closes
    struct Step {
        const char* what;
        std::function<void()> before;
        QWindow* from;
        int activations;
    };
    const Step steps[] = {
        {"back from another program", [] {}, nullptr, 0},
        {"back from a dialog of this program", [] {}, &other, 1},
        {"opened from the tray", [this] { form->AppRestore(); }, nullptr, 1},
    };
    int expected = before;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        form->FocusMoved(main);
        form->FocusMoved(s.from);
        s.before();
        form->FocusMoved(main);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        expected += s.activations;
        EXPECT_EQ(HintLines(), expected);
    }
}

TEST(LongTimeFormatTest, TheLocalesLongTimeWithoutItsZone) {
    for (const char* name : {"en_US", "de_DE", "fr_FR", "ja_JP", "ne_NP"}) {
        SCOPED_TRACE(name);
        const QLocale locale{QString::fromLatin1(name)};
        const QString format = LongTimeFormatWithoutZone(locale);
        EXPECT_FALSE(format.contains(QLatin1Char('t'))) << format.toStdString();
        EXPECT_TRUE(format.contains(QLatin1String("mm"))) << format.toStdString();
        EXPECT_EQ(format, format.trimmed());
    }
}

TEST_F(EndOfRunTest, AMaximisedWindowKeepsItsNormalPlaceAndTheWindowKeysComeLast) {
    // No stored place: the window opens at 100, 100 in its default size.
    Make();
    const QSize normal = form->size();
    form->showMaximized();
    QCoreApplication::processEvents();
    Destroy();
    const std::string settings = folders.ReadSettings();
    EXPECT_THAT(settings, testing::HasSubstr(
                              "[Window]\r\nTop=100\r\nLeft=100\r\nHeight=" + std::to_string(normal.height()) +
                              "\r\nWidth=" + std::to_string(normal.width()) + "\r\n"));
    // Each section is made where its first key is written: the main window's comes after the
    // disconnect list window's.
    const auto window = settings.find("[Window]");
    const auto list = settings.find("[KickList]");
    ASSERT_NE(list, std::string::npos);
    EXPECT_LT(list, window);
}

}  // namespace
}  // namespace vantry::test
