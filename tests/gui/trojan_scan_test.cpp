// The trojan scanner in the window, offscreen: a planted start-up entry whose program has a
// signature's size is reported at start-up with the progress window up and the question's own
// texts and buttons; "Ignore" keeps it from being asked about again (by the main scanner once it
// has been told too: each scanner reads the ignore list when it is made).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gui/FrmScan.h"
#include "gui/GuiFakes.h"
#include "gui/MainWindow.h"
#include "gui/OptionsForm.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakeSound.h"
#include "support/FakeStartupEntries.h"
#include "support/ProgramFiles.h"

namespace vantry::test {
namespace {

// Whatever modal window comes up is a failure and is closed, so the test never hangs on it.
void RefuseAnyBox() {
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "unexpected box: "
                          << (qobject_cast<QMessageBox*>(modal) ? qobject_cast<QMessageBox*>(modal)->text()
                                                                : modal->windowTitle())
                                 .toStdString();
            modal->close();
        }
    });
}

class TrojanScanWindowTest : public testing::Test {
  protected:
    TrojanScanWindowTest() {
        folders.WriteSettings(kQuietSettings);
        std::filesystem::create_directories(files.Path() + "/bin");
        program = files / "bin/updater";
        std::ofstream(program, std::ios::binary) << std::string(4242, 'x');
        ::chmod(program.c_str(), 0755);
        std::filesystem::create_directories(std::filesystem::path(folders.DataFile("x")).parent_path());
        std::ofstream(folders.DataFile("TrojanSig.Vnk"), std::ios::binary)
            << "Other=100>0\r\nPlanted Trojan=4240>5\r\n";
        entries.Add(StartupRoot::User, StartupKind::Programs, "updater.desktop", program + " --quiet");
    }
    ~TrojanScanWindowTest() override {
        form.reset();
        monitor.reset();
    }

    void Make() {
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        m.StartupEntries = &entries;
        m.Shutdown = &shutdown;
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;  // the real message boxes
        f.TrayHost = std::make_unique<FakeTrayHost>();
        f.Quit = [] {};
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        form->ScanProgress().SetHoldMs(0);
    }

    PrivateFolders folders;
    TempFolder files;
    std::string program;
    FakeClock clock;
    Dispatcher dispatcher;
    FakeSound sound;
    FakeNetSource source;
    FakeStartupEntries entries;
    FakeShutdown shutdown;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
};

TEST_F(TrojanScanWindowTest, APlantedEntryIsReportedAtStartUpAndIgnoredFromThenOn) {
    Make();
    struct Seen {
        bool progressVisible = false;
        QString caption, status, detail, text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    } seen;
    AnswerModal<QMessageBox>([&](QMessageBox& box) {
        if (TScanFrm* frm = form->ScanProgress().Window()) {
            seen.progressVisible = frm->isVisible();
            seen.caption = frm->windowTitle();
            seen.status = frm->Status().text();
            seen.detail = frm->Detail().text();
        }
        seen.text = box.text();
        seen.title = box.windowTitle();
        seen.icon = box.icon();
        for (QAbstractButton* b : box.buttons()) {
            if (b->isVisibleTo(&box))
                seen.buttons |= box.standardButton(b);
        }
        box.button(QMessageBox::Ignore)->click();
    });
    monitor->StartupTrojanScan();

    EXPECT_TRUE(seen.progressVisible);
    EXPECT_EQ(seen.caption, "Vantry Scanning for trojans...");
    EXPECT_EQ(seen.status, "Scanning for trojans...");
    EXPECT_EQ(seen.detail, "Scanning for: Planted Trojan");
    EXPECT_EQ(seen.text.toStdString(),
              "Vantry may have detected a file that contains the trojan \"Planted Trojan\", "
              "would you like to permanently delete it?\n" +
                  program);
    EXPECT_EQ(seen.title, "Vantry");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore);
    EXPECT_EQ(form->ScanProgress().Window(), nullptr);  // closed with the scan
    EXPECT_TRUE(std::filesystem::exists(folders.SettingsFile().substr(0, folders.SettingsFile().rfind('/')) +
                                        "/VN2.IGN"));
    EXPECT_TRUE(std::filesystem::exists(program));
    EXPECT_TRUE(entries.deleted.empty());
    EXPECT_EQ(shutdown.requests, 0);
    // Background scanning is on by default: every 60 seconds.
    EXPECT_TRUE(form->TrojanTimer().isActive());
    EXPECT_EQ(form->TrojanTimer().interval(), 60000);
    EXPECT_EQ(form->ScanIndicator().property("colour").toString(), "initial");

    // The main scanner read its lists when the window was made, before the start-up scanner's
    // answer: its first scan asks once more. From then on nothing is asked: the timer's next
    // scan is clean and records the start-up entries, the button's writes the log.
    int askedAgain = 0;
    AnswerModal<QMessageBox>([&](QMessageBox& box) {
        askedAgain += box.text() == seen.text;
        box.button(QMessageBox::Ignore)->click();
    });
    monitor->TrojanTimerTick();
    EXPECT_EQ(askedAgain, 1);
    EXPECT_EQ(form->ScanIndicator().property("colour").toString(), "green");
    EXPECT_FALSE(std::filesystem::exists(folders.DataFile("RegStore25.Vnk")));
    RefuseAnyBox();
    monitor->TrojanTimerTick();
    EXPECT_EQ(form->ScanIndicator().property("colour").toString(), "black");
    RefuseAnyBox();
    form->OptionsForm().ScanNowButton().click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(folders.DataFile("RegStore25.Vnk")));
    EXPECT_EQ(form->OptionsForm().TrojanStatus().text(), "Scan complete.");
    ASSERT_EQ(form->OptionsForm().TrojanLog().count(), 1);
    const QString line = form->OptionsForm().TrojanLog().item(0)->text();
    EXPECT_TRUE(line.contains('=') && line.endsWith(" No trojans detected.")) << line.toStdString();
    EXPECT_TRUE(form->TrojanTimer().isActive());  // put back after the scan
    EXPECT_EQ(form->OptionsForm().CurrentPage(), OptionsPage::Trojans);

    // The signature list and its labels, when the page shows.
    QStringList names;
    QString name, size, threshold;
    AnswerModal<TOptionsForm>([&](TOptionsForm& dialog) {
        for (int i = 0; i < dialog.TrojanSigs().count(); ++i)
            names << dialog.TrojanSigs().item(i)->text();
        dialog.TrojanSigs().setCurrentRow(1);
        name = dialog.TrojanName().text();
        size = dialog.TrojanSize().text();
        threshold = dialog.TrojanThreshold().text();
        dialog.reject();
    });
    form->OptionsForm().Open(OptionsPage::Trojans);
    EXPECT_EQ(names, QStringList({"Other", "Planted Trojan"}));
    EXPECT_EQ(name, "Planted Trojan");
    EXPECT_EQ(size, "1090h");
    EXPECT_EQ(threshold, "5b");

    // A watch question closed without a choice removes nothing.
    entries.Add(StartupRoot::Machine, StartupKind::Services, "late.service", "/opt/late --run <i>now</i>");
    QString watchText;
    Qt::TextFormat format = Qt::AutoText;
    AnswerModal<QMessageBox>([&](QMessageBox& box) {
        watchText = box.text();
        format = box.textFormat();
        box.reject();
    });
    form->OptionsForm().ScanNowButton().click();
    EXPECT_EQ(watchText,
              "/opt/late --run <i>now</i>\nVantry is just performing a safety check!\nDo you want this "
              "program to start "
              "everytime you run Windows?");
    EXPECT_EQ(format, Qt::PlainText);  // a command line is never shown as markup
    EXPECT_TRUE(entries.deleted.empty());
    EXPECT_EQ(entries.Key(StartupRoot::Machine, StartupKind::Services).size(), 1u);

    // The next start: the ignored program is not asked about; the unanswered entry is.
    form.reset();
    monitor.reset();
    Make();
    QStringList asked;
    AnswerModal<QMessageBox>([&](QMessageBox& box) {
        asked << box.text();
        // The notice that it is marked safe comes next.
        AnswerModal<QMessageBox>([&](QMessageBox& notice) {
            asked << notice.text();
            notice.accept();
        });
        box.button(QMessageBox::Yes)->click();
    });
    monitor->StartupTrojanScan();
    EXPECT_EQ(asked, QStringList({watchText, "/opt/late has been marked as a safe registry setting."}));
    EXPECT_TRUE(entries.deleted.empty());
}

}  // namespace
}  // namespace vantry::test
