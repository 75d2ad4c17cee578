// The options dialog over the live settings, and the small dialogs it and the tray open: program
// name, IP filter, password verification and change.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "guard/NetLogs.h"
#include "gui/GuiFakes.h"
#include "gui/IPFilterForm.h"
#include "gui/OptionsForm.h"
#include "gui/ProgramNameForm.h"
#include "gui/PwCheckForm.h"
#include "gui/PwForm.h"
#include "policy/AccessPassword.h"
#include "policy/IPFilter.h"
#include "policy/LiveSettings.h"
#include "policy/Options.h"
#include "policy/ProgramTrigger.h"
#include "support/FakeView.h"

namespace vantry::test {
namespace {

// Runs the options dialog over a real settings store in a temporary folder and checks which values
// take effect at once, which ones Cancel takes back and what OK or Enter passes on. The fixture
// gives the same live settings and lists to the session and the form, so a test can read them
// directly to see what a control did, while hooks record the calls made to the program. Modal
// dialogs are answered by a callback set up before they open. The member order here is needed: the
// folder gives the store its path, and the live settings are built on the store.
struct TempSettings {
    QTemporaryDir dir;
    SettingsStore store{QDir(dir.path()).filePath("Vantry25.ini").toStdString()};
    LiveSettings live{store};
};

// Reads the first column from top to bottom, so comparisons check the order of the rows as well as
// their text.
std::vector<std::string> Rows(const QTreeWidget& list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows.push_back(list.topLevelItem(i)->text(0).toStdString());
    return rows;
}

// Types into a spin field as a user would: everything selected, then the keys.
void TypeInto(TSpinEdit& spin, const QString& text) {
    spin.setFocus();
    // Without the selection the keys would join the old text, and a 5 typed into a field showing
    // 10 would not give 5.
    spin.selectAll();
    QTest::keyClicks(&spin, text);
}

class OptionsFormTest : public testing::Test {
  protected:
    // The answer is registered first, because Open comes back only when the dialog has closed.
    // Checks inside the callback see the open dialog, those after the call see what closing left
    // behind.
    void OpenAndAnswer(std::optional<OptionsPage> page, std::function<void(TOptionsForm&)> answer) {
        AnswerModal<TOptionsForm>(std::move(answer));
        form.Open(page);
    }

    // The order of these members matters: the session is built from those above it and the form
    // from the session, and destruction in reverse takes the form away first.
    TempSettings s;
    LiveSettings& live = s.live;
    // Outlives the form, as the program's logs outlive its windows.
    NetLogs logs{s.dir.path().toStdString()};
    // In upper case like the paths the name dialog adds, which is why "/usr/bin/game" typed later
    // counts as already there.
    TProgramList programs{{"/USR/BIN/GAME"}};
    TIPFilterList filters{{"10.*"}};
    FakeMessageBox box;
    FakeFileChooser files;
    // One entry for each call of the start-up hook, so the order shows too: {false, true} means
    // switched off, then on again.
    std::vector<bool> launches;
    int tellMains = 0;
    // Receives the refresh interval in milliseconds each time the session hands one on.
    std::vector<int> intervals;
    TOptionsSession session{
        live, programs, filters,
        OptionsHooks{[this](bool on) {
                         launches.push_back(on);
                         return true;
                     },
                     [this] { ++tellMains; }, [this](int ms) { intervals.push_back(ms); }}};
    TOptionsForm form{OptionsFormParts{live, session, programs, filters, box, files}};
};

TEST_F(OptionsFormTest, PagesControlsCaptionsAndRanges) {
    // A wrong number of pages ends the test before the loop asks for tabs that are not there.
    ASSERT_EQ(form.Pages().count(), 6);
    const char* titles[] = {"General", "Disconnect", "IP Filter", "Preferences", "Trojans", "Net Status"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(form.Pages().tabText(i).toStdString(), titles[i]);
    EXPECT_EQ(form.windowTitle(), "Options");
    // Lowest, highest and present value of each field. The present values are the defaults, since
    // nothing has been written to the temporary store yet.
    const struct {
        TSpinEdit& spin;
        int min, max, value;
    } spins[] = {{form.RefreshSpinEdit(), 1000, 60000, 1000},
                 {form.RememberSpinEdit(), 0, 1000, 100},
                 {form.IdleTimeSpinEdit(), 0, 59, 10},
                 {form.MaxNumberSpinEdit(), 0, 999, 10},
                 {form.seScanInt(), 5, 60000, 60}};
    for (const auto& c : spins) {
        // The object name tells which field failed, as the loop uses the same line for them all.
        EXPECT_EQ(c.spin.minimum(), c.min) << c.spin.objectName().toStdString();
        EXPECT_EQ(c.spin.maximum(), c.max) << c.spin.objectName().toStdString();
        EXPECT_EQ(c.spin.value(), c.value) << c.spin.objectName().toStdString();
    }
    EXPECT_EQ(form.RefreshSpinEdit().singleStep(), 10);
    EXPECT_EQ(form.IdleTimeSpinEdit().toolTip(), "0 means no check on idle time");
    EXPECT_EQ(form.MaxNumberSpinEdit().toolTip(), "0 means no check!");
    EXPECT_EQ(form.SpeedButton().toolTip(), "Select a sound file");
    EXPECT_EQ(form.QuakeCheckBox().text(), "Disconnect all when executing programs listed above");
    EXPECT_EQ(form.ProgramListView().headerItem()->text(0), "Program");
    EXPECT_EQ(form.IPFilterListView().headerItem()->text(0), "IP Filter");
    EXPECT_EQ(Rows(form.ProgramListView()), std::vector<std::string>{"/USR/BIN/GAME"});
    EXPECT_EQ(Rows(form.IPFilterListView()), std::vector<std::string>{"10.*"});
    EXPECT_EQ(form.NetStatDelayBar().minimum(), 50);
    EXPECT_EQ(form.NetStatDelayBar().maximum(), 60000);
    EXPECT_EQ(form.NetStatDelayBar().value(), 30000);
    EXPECT_EQ(form.NetStatD().text(), "30000 ms");
    EXPECT_TRUE(form.NetStatEnabled().isChecked());
    EXPECT_TRUE(form.NukeCheckBox().isChecked());
    EXPECT_FALSE(form.NukeCheckBox().isEnabled());
    EXPECT_EQ(form.WhoIsServerEdit().currentText().toStdString(), kDefaultWhoisServer);
    EXPECT_TRUE(form.StandardSoundButton().isChecked());
    // Not resizable: the layout fixes the size.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Equal smallest and largest sizes are how a fixed size shows in Qt.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    form.NetStatDelayBar().setValue(1200);
    EXPECT_EQ(form.NetStatD().text(), "1200 ms");
    // Moving the slider changes the live value at once, without OK.
    EXPECT_EQ(live.Options().NetStatDelay, 1200);
    form.hide();
}

TEST_F(OptionsFormTest, SoundAndWhoisControlsFollowTheirSwitches) {
    EXPECT_TRUE(form.RadioGroup().isEnabled());
    EXPECT_FALSE(form.SoundEdit().isEnabled()) << "standard sound chosen";
    form.CustomSoundButton().click();
    EXPECT_FALSE(live.Options().Standard);
    EXPECT_TRUE(form.SoundEdit().isEnabled());
    EXPECT_TRUE(form.SpeedButton().isEnabled());
    // With the siren off, the whole sound choice is disabled, although the custom sound is still
    // the one chosen.
    form.SirenCheckBox().click();
    EXPECT_FALSE(live.Tick().Siren);
    EXPECT_FALSE(form.RadioGroup().isEnabled());
    EXPECT_FALSE(form.SoundEdit().isEnabled());
    EXPECT_FALSE(form.SpeedButton().isEnabled());
    // The custom choice survived the siren being off, so the file button comes back with it.
    form.SirenCheckBox().click();
    EXPECT_TRUE(form.SpeedButton().isEnabled());

    files.openAnswer = "/sounds/alert.wav";
    form.SpeedButton().click();
    EXPECT_EQ(files.opened, std::vector<std::string>{"Sound (*.wav)"});
    EXPECT_EQ(form.SoundEdit().text(), "/sounds/alert.wav");
    EXPECT_EQ(live.Tick().SoundFile, "/sounds/alert.wav");

    EXPECT_TRUE(form.WhoIsServerEdit().isEnabled());
    form.WhoisCheckBox().click();
    EXPECT_FALSE(form.WhoIsServerEdit().isEnabled());
    // A disabled field only keeps the user out; text set by the program still reaches the live
    // settings.
    form.WhoIsServerEdit().setEditText("whois.example.net");
    EXPECT_EQ(live.Options().WhoisServer, "whois.example.net");
}

TEST_F(OptionsFormTest, TheNotificationsSwitchIsLiveAndStoredUnderItsOwnKey) {
    EXPECT_TRUE(form.NotifyCheckBox().isChecked()) << "on by default";
    form.NotifyCheckBox().click();
    EXPECT_FALSE(live.Options().Notify);
    // The click changed only the live value; this call writes it to the store.
    ASSERT_TRUE(live.SaveOptions({}));
    // The fallback is true, so false can come only from a key that was really written.
    EXPECT_FALSE(s.store.ReadBool("Options", "Notifications", true));
}

TEST_F(OptionsFormTest, IdleFiveIsInForceWhileOpenAndGoneAfterCancel) {
    // Outside the field's range of 0 to 59, so it cannot be mistaken for a value read in the
    // callback.
    int idleSeen = -1;
    OpenAndAnswer(OptionsPage::Disconnect, [&](TOptionsForm& f) {
        EXPECT_EQ(f.CurrentPage(), OptionsPage::Disconnect);
        TypeInto(f.IdleTimeSpinEdit(), "5");
        idleSeen = live.Kick().Idle;  // what the next tick reads
        f.CancelButton().click();
    });
    EXPECT_EQ(idleSeen, 5);
    EXPECT_EQ(live.Kick().Idle, 10);
    EXPECT_EQ(form.IdleTimeSpinEdit().value(), 10);
    // Cancel hands on no interval and does not tell the main window.
    EXPECT_TRUE(intervals.empty());
    EXPECT_EQ(tellMains, 0);
}

TEST_F(OptionsFormTest, CancelPutsBackRememberedValuesAndListsButKeepsTheOthers) {
    OpenAndAnswer(OptionsPage::General, [&](TOptionsForm& f) {
        // Launch and IPC are remembered values: Launch goes from true to false and back, IPC from
        // false to true and back.
        f.LaunchCheckBox().click();
        f.IPCCheckBox().click();
        // This switch and the next two go from true to false and stay there after the cancel, as
        // they are not among the values put back.
        f.cbTrojanScan().click();
        f.NetBusScan().click();
        f.CustomSoundButton().click();
        f.ClearProgramsButton().click();
        // Changing the item's text stands for an edit in the row, and the list behind it follows
        // at once.
        f.IPFilterListView().topLevelItem(0)->setText(0, "192.168.*");  // edited in place
        EXPECT_EQ(filters.Patterns, std::vector<std::string>{"192.168.*"});
        EXPECT_TRUE(programs.Paths.empty());
        f.reject();  // the close box and Escape end here
    });
    const OptionValues& o = live.Options();
    EXPECT_TRUE(o.Launch);
    // The first entry is the click, the second comes from the cancel, which calls the hook again
    // with the old value.
    EXPECT_EQ(launches, (std::vector<bool>{false, true})) << "the start-up value applied again";
    EXPECT_FALSE(o.IPC);
    EXPECT_FALSE(o.AutoScan) << "kept";
    EXPECT_FALSE(o.NetBusNetScan) << "kept";
    EXPECT_FALSE(o.Standard) << "kept";
    EXPECT_TRUE(form.LaunchCheckBox().isChecked());
    EXPECT_FALSE(form.IPCCheckBox().isChecked());
    EXPECT_FALSE(form.cbTrojanScan().isChecked());
    // The data and the rows are both checked, because a cancel has to restore the lists and also
    // show them again.
    EXPECT_EQ(programs.Paths, std::vector<std::string>{"/USR/BIN/GAME"});
    EXPECT_EQ(Rows(form.ProgramListView()), std::vector<std::string>{"/USR/BIN/GAME"});
    EXPECT_EQ(filters.Patterns, std::vector<std::string>{"10.*"});
    EXPECT_EQ(Rows(form.IPFilterListView()), std::vector<std::string>{"10.*"});
}

TEST_F(OptionsFormTest, OkAppliesTellsTheMainWindowAndTakesTheInterval) {
    OpenAndAnswer(OptionsPage::Trojans, [&](TOptionsForm& f) {
        // Switched off and on again, so the value ends where it began, at true.
        f.cbTrojanScan().click();
        f.cbTrojanScan().click();
        TypeInto(f.seScanInt(), "90");
        // The refresh field is on the first page, which has to be in front for a user to type
        // there.
        f.Pages().setCurrentIndex(0);
        TypeInto(f.RefreshSpinEdit(), "2000");
        // Typing 2000 hands nothing on yet; OK does it, and just once.
        EXPECT_TRUE(intervals.empty());
        f.OkButton().click();
    });
    EXPECT_EQ(tellMains, 1);
    EXPECT_EQ(intervals, std::vector<int>{2000});
    EXPECT_EQ(live.Options().Refresh, 2000);
    EXPECT_EQ(live.Options().Interval, 90);
    EXPECT_TRUE(live.Options().AutoScan);
}

TEST_F(OptionsFormTest, EnterInARefreshFieldAcceptsWithoutTellMain) {
    OpenAndAnswer(OptionsPage::General, [&](TOptionsForm& f) {
        f.IPCCheckBox().click();
        TypeInto(f.RefreshSpinEdit(), "4500");
        // Return in this field keeps the changes and hands on the interval, but unlike OK it does
        // not tell the main window.
        QTest::keyClick(&f.RefreshSpinEdit(), Qt::Key_Return);
    });
    EXPECT_TRUE(live.Options().IPC);
    EXPECT_EQ(intervals, std::vector<int>{4500});
    EXPECT_EQ(tellMains, 0);
    // Escape in the same field: nothing accepted.
    OpenAndAnswer(std::nullopt, [&](TOptionsForm& f) {
        EXPECT_EQ(f.CurrentPage(), OptionsPage::General) << "the page last shown";
        // IPC is true from the first round, so this click turns it off and Escape has to bring it
        // back.
        f.IPCCheckBox().click();
        QTest::keyClick(&f.RefreshSpinEdit(), Qt::Key_Escape);
    });
    EXPECT_TRUE(live.Options().IPC);
    // Still only the 4500 of the first round.
    EXPECT_EQ(intervals.size(), 1u);
}

TEST_F(OptionsFormTest, SpinFieldsBringTypedTextIntoRangeOnLeaving) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // 70000 comes down to the maximum of 60000, 12 goes up to the minimum of 1000, and 2500 is in
    // range and stays.
    const struct {
        const char* typed;
        int value;
    } cases[] = {{"70000", 60000}, {"12", 1000}, {"abc", 1000}, {"", 1000}, {"2500", 2500}};
    // The cases share one field, so each starts from the value the one before it left. "abc" and
    // the empty text both end at the 1000 that "12" had led to.
    for (const auto& c : cases) {
        TypeInto(form.RefreshSpinEdit(), c.typed);
        form.RefreshSpinEdit().Interpret();  // what leaving the field does
        EXPECT_EQ(form.RefreshSpinEdit().value(), c.value) << c.typed;
        EXPECT_EQ(live.Options().Refresh, c.value) << c.typed;
        EXPECT_EQ(form.RefreshSpinEdit().text(), QString::number(c.value));
    }
    form.hide();
}

TEST_F(OptionsFormTest, ListsGrowShrinkAndRefuseDuplicates) {
    OpenAndAnswer(OptionsPage::Disconnect, [&](TOptionsForm& f) {
        // An answer is set up before each click on an add button, because the click opens a modal
        // dialog and waits for it.
        AnswerModal<TProgramNameForm>([](TProgramNameForm& d) {
            d.Edit().setText("/opt/tool/run");
            d.OkButton().click();
        });
        f.AddProgramButton().click();
        AnswerModal<TProgramNameForm>([](TProgramNameForm& d) {
            // The same path as the entry already there once it is in upper case, so it is refused
            // with a message and the list keeps its size.
            d.Edit().setText("/usr/bin/game");
            d.OkButton().click();
        });
        f.AddProgramButton().click();
        AnswerModal<TProgramNameForm>([](TProgramNameForm& d) {
            d.Edit().setText("/ignored");
            d.CancelButton().click();
        });
        f.AddProgramButton().click();
        // The newer path stands first: the rows are in sorted order, not in the order of adding.
        // The cancelled "/ignored" is missing.
        EXPECT_EQ(Rows(f.ProgramListView()), (std::vector<std::string>{"/OPT/TOOL/RUN", "/USR/BIN/GAME"}));
        f.RemoveProgramButton().click();  // no selection: nothing
        EXPECT_EQ(programs.Paths.size(), 2u);
        // Row 1 is "/USR/BIN/GAME" after the sorting, so the newly added path is the one that
        // remains.
        f.ProgramListView().setCurrentItem(f.ProgramListView().topLevelItem(1));
        f.RemoveProgramButton().click();
        EXPECT_EQ(programs.Paths, std::vector<std::string>{"/OPT/TOOL/RUN"});

        // The page value is used as a tab index, so the order of the enum has to match the order
        // of the tabs.
        f.Pages().setCurrentIndex(static_cast<int>(OptionsPage::IPFilter));
        AnswerModal<TIPFilterForm>([](TIPFilterForm& d) {
            d.Edit().setText("192.168.0.1x");
            d.OkButton().click();  // no test
        });
        f.AddFilterButton().click();
        AnswerModal<TIPFilterForm>([](TIPFilterForm& d) {
            d.Edit().setText("10.*");
            d.OkButton().click();
        });
        f.AddFilterButton().click();
        EXPECT_EQ(filters.Patterns, (std::vector<std::string>{"10.*", "192.168.0.1X"}));
        f.IPFilterListView().setCurrentItem(f.IPFilterListView().topLevelItem(0));
        f.RemoveFilterButton().click();
        EXPECT_EQ(Rows(f.IPFilterListView()), std::vector<std::string>{"192.168.0.1X"});
        f.OkButton().click();
    });
    // One message for each duplicate. The cancelled dialog and the removal without a selection add
    // none.
    EXPECT_EQ(box.Texts(), (std::vector<std::string>{"Program already in programlist!",
                                                     "IP Filter already in IP Filter list!"}));
    EXPECT_EQ(programs.Paths, std::vector<std::string>{"/OPT/TOOL/RUN"});
    EXPECT_EQ(filters.Patterns, std::vector<std::string>{"192.168.0.1X"});
}

TEST_F(OptionsFormTest, PreferencesAndTrojansReloadWhenShown) {
    int whoisLoads = 0, traceLoads = 0, sigLoads = 0;
    // These functions stand in for the log files and the signature list, and the counters show
    // when the form asks for them.
    form.WhoisLogLines = [&]() -> std::optional<std::vector<std::string>> {
        ++whoisLoads;
        return std::vector<std::string>{"whois line"};
    };
    form.TraceRouteLogLines = [&]() -> std::optional<std::vector<std::string>> {
        ++traceLoads;
        return std::nullopt;  // no file: the page keeps what it shows
    };
    form.TrojanSignatureNames = [&] {
        ++sigLoads;
        return std::vector<std::string>{"Alpha", "Beta"};
    };
    form.TrojanSignature = [](int i) {
        return TOptionsForm::SignatureDetails{i == 0 ? "Alpha" : "Beta", "1f4h", "10b"};
    };
    // Put there first, so that a load without a result can be seen to leave the text alone.
    form.ShowTraceRouteLog({"kept"});
    form.Pages().setCurrentIndex(static_cast<int>(OptionsPage::Preferences));
    EXPECT_EQ(form.WhoisLog().toPlainText(), "whois line");
    form.LogPages().setCurrentIndex(1);
    EXPECT_EQ(traceLoads, 0) << "switching log pages alone reloads nothing";
    form.Pages().setCurrentIndex(static_cast<int>(OptionsPage::Trojans));
    // Preferences returns with the second log page in front, so the trace route log is asked for
    // and the count for whois stays at 1.
    form.Pages().setCurrentIndex(static_cast<int>(OptionsPage::Preferences));
    EXPECT_EQ(traceLoads, 1);
    EXPECT_EQ(form.TraceRouteLog().toPlainText(), "kept");
    EXPECT_EQ(whoisLoads, 1);
    form.Pages().setCurrentIndex(static_cast<int>(OptionsPage::Trojans));
    EXPECT_EQ(sigLoads, 2);
    // Two loads of two names still give 2 rows and not 4, so a reload replaces the rows.
    ASSERT_EQ(form.TrojanSigs().count(), 2);
    // Nothing is selected after a reload, and the details show their placeholders until a row is
    // chosen.
    EXPECT_EQ(form.TrojanName().text(), "None");
    EXPECT_EQ(form.TrojanSize().text(), "NA");
    form.TrojanSigs().setCurrentRow(1);
    EXPECT_EQ(form.TrojanName().text(), "Beta");
    EXPECT_EQ(form.TrojanSize().text(), "1f4h");
    EXPECT_EQ(form.TrojanThreshold().text(), "10b");
}

TEST_F(OptionsFormTest, TheLogPagesShowTheNetworkToolsLogs) {
    // Appended before the dialog is bound, to show that binding also brings in the lines already
    // there.
    logs.WhoisLog.Append("==[Looking up x on whois.iana.org]==");
    // A dialog of its own: the logs it listens to must outlive it, as the monitor's outlive the
    // program's dialog.
    TOptionsForm own(OptionsFormParts{live, session, programs, filters, box, files});
    own.BindNetLogs(logs);
    EXPECT_EQ(own.WhoisLog().toPlainText(), "==[Looking up x on whois.iana.org]==");
    logs.WhoisLog.Append(" - a reply line");  // shown at once
    EXPECT_EQ(own.WhoisLog().toPlainText(), "==[Looking up x on whois.iana.org]==\n - a reply line");

    // The trace route page comes back from "TraceRoute.Dat" when it is shown.
    {
        LineList reports;
        reports.Append("12/24/2026 10:00:00 AM-[From 10.0.0.9]-");
        // Written to the file by a separate list, so the page can get this line only by reading
        // the file.
        ASSERT_TRUE(reports.SaveTo(logs.PathOf(kTraceRouteFileName)));
    }
    // The trace route log page is put in front first, since showing Preferences reloads the log
    // page in front.
    own.LogPages().setCurrentIndex(1);
    own.Pages().setCurrentIndex(static_cast<int>(OptionsPage::Preferences));
    EXPECT_EQ(own.TraceRouteLog().toPlainText(), "12/24/2026 10:00:00 AM-[From 10.0.0.9]-");

    // "Save" with the default extension; "&Clear" writes the emptied log to its own file.
    files.answer = logs.PathOf("saved");
    // The button is looked up inside its own log page, because the other page has buttons with the
    // same object names.
    own.LogPages().widget(1)->findChild<QPushButton*>("Save")->click();
    EXPECT_EQ(files.asked.back().name, kTraceLogSaveName);
    // The answer "saved" had no type, so the file is "saved.log", with CR LF at the end of its
    // line.
    EXPECT_EQ(PrivateFolders::ReadFile(logs.PathOf("saved.log")),
              "12/24/2026 10:00:00 AM-[From 10.0.0.9]-\r\n");
    own.LogPages().widget(1)->findChild<QPushButton*>("Clear")->click();
    EXPECT_EQ(own.TraceRouteLog().toPlainText(), "");
    EXPECT_TRUE(std::filesystem::exists(logs.PathOf(kTraceLogFileName)));
    own.LogPages().widget(0)->findChild<QPushButton*>("Clear")->click();
    EXPECT_EQ(own.WhoisLog().toPlainText(), "");
    EXPECT_EQ(PrivateFolders::ReadFile(logs.PathOf(kWhoisLogFileName)), "");
    // Neither the saving nor the clearing put up a message.
    EXPECT_TRUE(box.shown.empty());
}

// ---- The small dialogs ----------------------------------------------------------------------

TEST(IPFilterFormTest, EnterTestsThePatternOkDoesNotAndTheCloseBoxClears) {
    FakeMessageBox box;
    TIPFilterForm form(box);
    EXPECT_EQ(form.windowTitle(), "IP Filter");
    AnswerModal<TIPFilterForm>([](TIPFilterForm& d) {
        d.Edit().setText("1921.168.1.1");
        // Return tests the pattern. "1921" is too large for a part of an address, so a message
        // appears and the dialog stays open, which lets the same callback correct the text.
        QTest::keyClick(&d.Edit(), Qt::Key_Return);
        EXPECT_TRUE(d.isVisible()) << "refused, stays open";
        EXPECT_EQ(d.Text(), "1921.168.1.1") << "kept for correction";
        d.Edit().setText("192.168.1.*");
        QTest::keyClick(&d.Edit(), Qt::Key_Return);
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Text(), "192.168.1.*");
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"Not a valid IP address"});
    EXPECT_EQ(box.shown[0].first, BoxKind::Error);

    AnswerModal<TIPFilterForm>([](TIPFilterForm& d) {
        d.Edit().setText("not.an.ip.x");
        d.OkButton().click();
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.Text(), "not.an.ip.x");

    AnswerModal<TIPFilterForm>([](TIPFilterForm& d) {
        d.Edit().setText("10.0.0.1");
        // Closing the window empties the text, so whoever reads it afterwards gets no pattern,
        // whatever was typed.
        d.close();
    });
    form.exec();
    EXPECT_EQ(form.Text(), "");
}

TEST(ProgramNameFormTest, TheFileDialogPutsTheChosenPathUpperCasedAndCancelClears) {
    FakeFileChooser files;
    TProgramNameForm form(files);
    EXPECT_EQ(form.windowTitle(), "Program name");
    EXPECT_EQ(form.BrowseButton().toolTip(), "Select a program file");
    // In mixed case, to show that the chosen path is turned into upper case in the field.
    files.openAnswer = "/opt/Game/bin/run";
    AnswerModal<TProgramNameForm>([](TProgramNameForm& d) {
        d.BrowseButton().click();
        QTest::keyClick(&d.Edit(), Qt::Key_Return);
    });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(files.opened, std::vector<std::string>{"executable"});
    EXPECT_EQ(form.Text(), "/OPT/GAME/BIN/RUN");
    files.openAnswer = "";
    AnswerModal<TProgramNameForm>([](TProgramNameForm& d) {
        d.BrowseButton().click();  // cancelled: the field keeps its text
        EXPECT_EQ(d.Text(), "/OPT/GAME/BIN/RUN");
        // The kept path would still be there, but closing the window empties the field.
        d.close();
    });
    form.exec();
    EXPECT_EQ(form.Text(), "");
}

// The helpers work on one shared store: Store and Change alter the password, and each Verify opens
// a new dialog on what is stored then, so a test can change and verify in turn.
class PasswordDialogTest : public testing::Test {
  protected:
    void Store(const std::string& password) {
        const auto value = NewPasswordValue(password);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(value);
        ASSERT_TRUE(s.live.SetStoredPassword(*value));
        ASSERT_TRUE(CheckAccessPassword(s.live.StoredPassword(), password)) << s.live.StoredPassword();
    }
    // Types each attempt into one dialog, with Return after it, and gives back whether the dialog
    // accepted. If the last attempt is wrong, cancelAtEnd has to be true, or the dialog would stay
    // open and exec would not return.
    bool Verify(const std::vector<std::string>& attempts, bool cancelAtEnd) {
        TpwCheckForm check(s.live, box);
        AnswerModal<TpwCheckForm>([attempts, cancelAtEnd](TpwCheckForm& d) {
            for (const std::string& a : attempts) {
                d.Edit().setText(QString::fromStdString(a));
                QTest::keyClick(&d.Edit(), Qt::Key_Return);
            }
            // A right password has already closed the dialog, and then there is nothing left to
            // cancel.
            if (cancelAtEnd && d.isVisible())
                d.CancelButton().click();
        });
        check.exec();
        return check.Accepted();
    }
    // Gives no result of its own: a test sees the outcome in the stored value and in the messages.
    void Change(const std::string& oldText, const std::string& newText) {
        TpwForm change(s.live, box);
        AnswerModal<TpwForm>([=](TpwForm& d) {
            d.OldEdit().setText(QString::fromStdString(oldText));
            d.NewEdit().setText(QString::fromStdString(newText));
            d.OkButton().click();
        });
        change.exec();
    }
    TempSettings s;
    FakeMessageBox box;
};

TEST_F(PasswordDialogTest, VerificationRefusesAnotherCaseAndAcceptsTheExactPassword) {
    Store("MixedCase");
    // Only its looks are checked; Verify makes dialogs of its own for the attempts.
    TpwCheckForm check(s.live, box);
    EXPECT_EQ(check.windowTitle(), "Password Verification");
    EXPECT_EQ(check.Edit().echoMode(), QLineEdit::Password);
    EXPECT_EQ(check.ProductLabel().text(), "Vantry");
    EXPECT_TRUE(check.ProductLabel().font().bold() && check.ProductLabel().font().italic() &&
                check.ProductLabel().font().underline());
    // The first two attempts differ only in case and bring one message each, while the dialog
    // stays open for the third, which is exact.
    EXPECT_TRUE(Verify({"mixedcase", "MIXEDCASE", "MixedCase"}, true));
    EXPECT_EQ(box.Texts(), std::vector<std::string>(2, "Invalid password."));
    EXPECT_FALSE(Verify({"wrong"}, true));
}

TEST_F(PasswordDialogTest, ChangingChecksTheOldOneIgnoringCaseAndAnEmptyNewOneRemovesIt) {
    Change("", "First1");  // the first password: an empty old one
    // What is stored is a record made from the password, not the typed text.
    EXPECT_TRUE(IsAccessPasswordRecord(s.live.StoredPassword()));
    EXPECT_TRUE(box.shown.empty());
    Change("wrong", "Other");
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"Old password doesn't match.  Aborted."});
    // The refused change left the first password in force.
    EXPECT_TRUE(Verify({"First1"}, true)) << "unchanged";
    Change("FIRST1", "Second2");  // any case
    EXPECT_TRUE(Verify({"Second2"}, true));
    // An empty new password leaves an empty stored value, the state before the first password was
    // set.
    Change("second2", "");
    EXPECT_EQ(s.live.StoredPassword(), "");
}

TEST_F(PasswordDialogTest, AnOlderPlainValueIsAcceptedThenReplacedByARecord) {
    // Written straight to the store, past NewPasswordValue, so it is plain text and not a record.
    ASSERT_TRUE(s.live.SetStoredPassword("Legacy"));
    EXPECT_TRUE(Verify({"Legacy"}, true));
    EXPECT_FALSE(Verify({"legacy"}, true));
    // The old password matches in another case, and even a change to the same word replaces the
    // plain value with a record.
    Change("LEGACY", "Legacy");
    EXPECT_TRUE(IsAccessPasswordRecord(s.live.StoredPassword()));
    EXPECT_TRUE(Verify({"Legacy"}, true));
}

}  // namespace
}  // namespace vantry::test

namespace vantry::test {
namespace {

// With VANTRY_SCREENSHOTS=<folder>: every page of the dialog, the small dialogs, as PNG files
// (run under scripts/with-x to see them as the desktop draws them).
TEST(OptionsScreenshots, EveryPageAndDialog) {
    const QString folder = qEnvironmentVariable("VANTRY_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "VANTRY_SCREENSHOTS not set";
    TempSettings s;
    TProgramList programs{{"/USR/BIN/SUPERTUXKART", "/OPT/TOOLS/BACKUP"}};
    TIPFilterList filters{{"192.168.1.*", "10.0.?.1?"}};
    FakeMessageBox box;
    FakeFileChooser files;
    // No hooks are given, as the dialog is only shown and leafed through here, without OK or
    // Cancel.
    TOptionsSession session(s.live, programs, filters, {});
    TOptionsForm form(OptionsFormParts{s.live, session, programs, filters, box, files});
    form.SetWhoisServers({"whois.iana.org", "whois.ripe.net", "whois.arin.net"});
    form.ShowWhoisLog({"% IANA WHOIS server", "domain: EXAMPLE"});
    form.ShowTrojanLog({"6/19/99=10:22:17 PM No trojans detected."});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // In the order of the tabs, because the loop uses one index for the page and for its file
    // name.
    const char* names[] = {"general", "disconnect", "ip-filter", "preferences", "trojans", "net-status"};
    for (int i = 0; i < 6; ++i) {
        form.Pages().setCurrentIndex(i);
        QTest::qWait(100);
        ASSERT_TRUE(form.grab().save(folder + "/options-" + names[i] + ".png"));
    }
    form.hide();
    // The options pages and the small dialogs both have an "ip-filter" picture; the prefixes
    // "options-" and "dialog-" keep the files apart.
    TIPFilterForm ip(box);
    TProgramNameForm program(files);
    TpwCheckForm check(s.live, box);
    TpwForm change(s.live, box);
    const std::pair<QDialog*, const char*> dialogs[] = {{&ip, "ip-filter"},
                                                        {&program, "program-name"},
                                                        {&check, "password-check"},
                                                        {&change, "password-change"}};
    for (const auto& [d, name] : dialogs) {
        // Shown with show and not exec, which would wait for an answer and hold up the loop.
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        QTest::qWait(100);
        ASSERT_TRUE(d->grab().save(folder + "/dialog-" + name + ".png"));
        d->hide();
    }
}

}  // namespace
}  // namespace vantry::test
