// The main window's commands that reach the other parts: adding a computer, the disconnection
// mode (dialog, tray, status bar) and the disconnect list, the user and file commands of the trees,
// the Shares page, the computers of the history, the look at this computer's shares at each
// activation, the addresses of new clients, and the handlers held back while a request to an
// agent waits for its reply. Offscreen, over a scripted source; every box is answered beforehand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Server.h"
#include "gui/GuiFakes.h"
#include "gui/InfoPanelView.h"
#include "gui/ItemProperties.h"
#include "gui/KickForm.h"
#include "gui/KickListForm.h"
#include "gui/MainWindow.h"
#include "gui/ServerAddForm.h"
#include "gui/ShareProbe.h"
#include "gui/SharesPage.h"
#include "netinfo/AddressThread.h"
#include "netinfo/AgentConnection.h"
#include "platform/AdminShare.h"
#include "platform/AgentStream.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "support/FakeNetSource.h"
#include "support/FakeSound.h"
#include "support/FakeView.h"  // FakeMessageBox
#include "support/ProgramFiles.h"

namespace vantry::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Builds the real window and monitor over scripted fakes, drives them through actions, clicks,
// keys and activations, and checks both what the widgets show and what reached the fakes. A test
// scripts the source and sets the fixture's fields first, because Make hands them over; Start or
// StartShown then brings the first activation and the first tick, and Tick brings later ones. A
// modal dialog blocks its caller, so its answer is armed before the command that opens it. End
// followed by another Make works on the same private folders and so plays the next run of the
// program.
constexpr const char* kClient = "127.0.0.5";

// As the real check: this computer is never refused.
class FakeAdminShare final : public IAdminShare {
  public:
    // What a named computer's check answers. A test may change it between two runs, so that a
    // computer accepted in the first is refused or not found in the second.
    int result = adminerr::kOk;
    std::vector<std::pair<std::string, std::string>> calls;  // name, password
    // The call is recorded before the answer is chosen, so refused attempts and those for this
    // computer (the empty name) are in the list as well.
    int Connect(const std::string& name, const std::string& password) override {
        calls.emplace_back(name, password);
        return name.empty() ? adminerr::kOk : result;
    }
};

// Cancels every question, with what it was told to have typed.
class FakePrompt final : public IPasswordPrompt {
  public:
    int asked = 0;
    PasswordEntry Ask() override {
        ++asked;
        // The false marks the question as cancelled, yet the typed text still comes along. The
        // test of a refused password at start relies on both: one question is asked, and "typed"
        // is what the computer's entry holds afterwards.
        return {false, "typed", "typed"};
    }
};

class FakeItemProperties final : public IItemProperties {
  public:
    std::vector<std::string> shown;
    void ShowItemProperties(const std::string& path) override { shown.push_back(path); }
};

// Asked from the address workers' threads.
class FixedAddresses final : public IClientAddressSource {
  public:
    std::string AddressOf(const std::string& client) override {
        ++asked;
        // One client has an address; for another name, such as "OTHER", the answer is empty, and a
        // list entry of that name is expected to keep its placeholder.
        return client == kClient ? "10.1.2.3" : "";
    }
    std::atomic<int> asked{0};
};

class FixedNames final : public IHostNameResolver {
  public:
    std::string HostNameOf(const std::string& ip, const std::function<bool()>&) override {
        return ip == "10.1.2.3" ? "client-five" : "";
    }
};

// Answers every request at once, as a reachable agent would.
class AnsweringStream final : public TAgentStream {
  public:
    // The reply itself takes no time. What matters to the tests is the pending-events hook they
    // set on the stream: it lets the window's events in during the request, as a slow agent would.
    std::string Request(std::string_view) override { return "0"; }
    bool Reopen() override { return true; }
};

class CommandsTest : public testing::Test {
  protected:
    // Runs before any window exists, since LoadOptions in Make reads the settings. The share
    // "docs" is therefore in every test, and the expected share counts include it.
    CommandsTest() {
        folders.WriteSettings(kQuietSettings);
        source.AddShare("docs", "/srv/docs");
    }
    ~CommandsTest() override { Destroy(); }

    // The window goes, then the monitor under it, as at the end of the program.
    void Destroy() {
        // The window was built on a reference to *monitor, so it must not outlive it. Resetting an
        // empty pointer does nothing, which lets tests call this early and the destructor call it
        // again.
        form.reset();
        monitor.reset();
    }
    // Creates the window as the program does; watch: the local computer is monitored.
    void Make(bool watch = true) {
        // A second Make in one test is a restart. Without this line the assignment to monitor
        // below would delete the old monitor while the old window still refers to it.
        Destroy();
        MonitorFacilities m{clock, dispatcher, sound};
        m.Source = &source;
        m.Admin = &admin;
        // Null unless the test set them, and then no client address is looked up for it. They are
        // read here once, so a test has to set them, like viaAgent and agentSocket, before it
        // calls Make.
        m.ClientAddresses = addresses;
        m.HostNames = names;
        m.LocalViaAgent = viaAgent;
        m.LocalAgentSocket = agentSocket;
        monitor = std::make_unique<Monitor>(std::move(m));
        MainFormFacilities f;
        f.Box = &box;
        f.Files = &files;
        f.TrayHost = std::make_unique<FakeTrayHost>();
        // Records the address before giving the desktop's answer, so a refused opening is also
        // seen in opened. The value of opens is read at each call and may be changed while the
        // window lives.
        f.OpenUrl = [this](const QUrl& url) {
            opened.push_back(url.toString().toStdString());
            return opens;
        };
        // Quitting does nothing here, because the one QApplication is shared with the tests that
        // follow.
        f.Quit = [] {};
        f.Prompt = &prompt;
        f.Properties = &properties;
        form = std::make_unique<TMainForm>(*monitor, std::move(f));
        form->LoadOptions();
        // LoadOptions may already have brought computers back from the history. Adding this
        // computer only to an empty list keeps it from appearing twice when a test calls Make
        // again after End.
        if (watch && monitor->Model().ServerList == nullptr)
            monitor->Model().AddComputer("", "", false);
    }
    // The first activation, which takes the window to the tray.
    void Start() {
        // Showing the window only queues its activation; the two calls below deliver it, along
        // with what it posts in turn. Settle then waits until the reads are applied, so the trees
        // are filled when this returns.
        form->show();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        monitor->Cycle().Settle();  // the first tick's reads
    }
    // Then back from the tray, as the user brings it (an activation again).
    void StartShown() {
        Start();
        // The resize gives the views a known room, and the events delivered after it lay them out.
        // Tests that press at a row's position need that layout.
        form->AppRestore();
        form->resize(700, 500);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        monitor->Cycle().Settle();
    }
    // Calls the timer's handler directly instead of waiting for the real timer, with the fake
    // clock one second further. After Settle the result is in the model, so a test can check it on
    // the next line.
    void Tick() {
        clock.AdvanceSeconds(1);
        monitor->Cycle().RefreshTimerTimer();
        monitor->Cycle().Settle();
    }
    // Changing the page runs what entering it does, such as listing the shares. Qt reports no
    // change when the page is already the current one, so a test that needs it entered again must
    // leave it first.
    void ShowPage(QWidget* page) { form->Pages().setCurrentWidget(page); }
    QString Status(int panel) { return form->StatusPanel(panel).text(); }
    // The user's entry in the tree of that page, selected.
    TreeNode* SelectUser(QWidget* page) {
        ShowPage(page);
        NodeTree& tree = page == form->PageWidgets().Current ? monitor->Model().TreeViewCurrent
                                                             : monitor->Model().TreeViewFormer;
        // Takes the first user of the first computer; a page other than Current counts as the
        // former users. Without a user the selection is set to null and null is returned, so tests
        // that depend on the user check the result or what the command did.
        TreeNode* user = tree.First() != nullptr && tree.First()->Count() > 0
                             ? tree.First()->Children()[0].get()
                             : nullptr;
        tree.Select(user);
        return user;
    }
    // The window ends as when the session ends, writing what it keeps.
    void End() {
        form->EndSession();
        Destroy();
    }

    // Members are destroyed in reverse order: the folders stand first and go last, while the
    // monitor and the window stand after the fakes they were given pointers to.
    PrivateFolders folders;
    FakeNetSource source;
    FakeClock clock;
    FakeSound sound;
    Dispatcher dispatcher;
    FakeMessageBox box;
    FakeFileChooser files;
    FakeAdminShare admin;
    FakePrompt prompt;
    FakeItemProperties properties;
    IClientAddressSource* addresses = nullptr;
    IHostNameResolver* names = nullptr;
    bool viaAgent = false;
    std::string agentSocket;
    std::vector<std::string> opened;
    bool opens = true;  // what the desktop answers
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<TMainForm> form;
};

// Gives the order of the model's own list, in which a computer just added comes first.
std::vector<std::string> Computers(const ConnectionModel& model) {
    std::vector<std::string> names;
    ForEachNode(model.ServerList, [&](const ServerNodeT& n) { names.push_back(n.Name); });
    return names;
}

// Reads the rows' data and not the widget's text: this computer has the caption "" here, while the
// list on the page shows its name.
std::vector<std::string> Captions(const TSharesPage& page) {
    std::vector<std::string> c;
    for (const ServerListRow& r : page.Rows())
        c.push_back(r.Caption);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Adding a computer

TEST_F(CommandsTest, EveryWayToAddAComputerOpensTheDialogAndTheComputerIsWatched) {
    // Starts with no computer at all, so that the ones found later were added through the dialog.
    // The counter below makes them PC2, PC3 and PC4, a new name for each way.
    Make(false);
    StartShown();
    struct Way {
        const char* what;
        std::function<void()> open;
    };
    const Way ways[] = {
        {"tool bar", [&] { form->Actions().AddServer->trigger(); }},
        {"Main page", [&] { form->PageWidgets().AddComputer->click(); }},
        {"Insert key", [&] { QTest::keyClick(form.get(), Qt::Key_Insert); }},
    };
    int n = 2;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const std::string name = "\\\\PC" + std::to_string(n++);
        // A shortcut reaches the active window only; the dialog before took it away.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        bool answered = false;
        // Armed first, because open() returns only when the dialog has closed. The answered flag
        // tells a dialog that was filled in from one that never came up.
        AnswerModal<TServerAddForm>([&](TServerAddForm& d) {
            answered = true;
            d.NameEdit().setText(QString::fromStdString(name));
            d.PasswordEdit().setText("pw");
            d.ConfirmEdit().setText("pw");
            d.OkButton().click();
        });
        way.open();
        ASSERT_TRUE(answered);
        // The two lists grow at opposite ends: the model puts the new computer at its head, while
        // the server list on the Shares page appends it.
        EXPECT_EQ(Computers(monitor->Model()).front(), name);
        ASSERT_FALSE(admin.calls.empty());
        EXPECT_EQ(admin.calls.back(), std::make_pair(name, std::string("pw"))) << "checked at once";
        EXPECT_EQ(Captions(form->SharesPage()).back(), name) << "the server list has it";
        std::vector<std::string> roots;
        for (const auto& root : monitor->Model().TreeViewCurrent.Roots())
            roots.push_back(root->Text());
        EXPECT_THAT(roots, testing::Contains(name));
    }
}

TEST_F(CommandsTest, TheLocalComputerAddedListsItsSharesOnTheSharesPage) {
    source.AddShare("IPC$", "", 3);
    source.AddShare("laser", "laser", 1).remark = "Laser printer";
    Make(false);
    StartShown();
    AnswerModal<TServerAddForm>([](TServerAddForm& d) {
        d.NameEdit().clear();  // an empty name is this computer
        d.OkButton().click();
    });
    form->Actions().AddServer->trigger();
    ASSERT_THAT(Computers(monitor->Model()), ElementsAre(""));

    ShowPage(form->PageWidgets().Shares);

    TSharesPage& page = form->SharesPage();
    ASSERT_EQ(page.ServerList().count(), 1);
    // The row shows at most 15 characters, the length of a NetBIOS name: a host name of 20
    // characters loses its last five, a shorter one is shown whole.
    EXPECT_EQ(page.ServerList().item(0)->text().toStdString(), LocalComputerName().substr(0, 15));
    QTreeWidget& shares = page.ShareList();
    // Three shares exist: "docs" from the fixture and the two added above. IPC$ is left out, which
    // makes two rows, and the status panel must count the same two.
    ASSERT_EQ(shares.topLevelItemCount(), 2) << "folders and print queues, no IPC$";
    EXPECT_EQ(shares.topLevelItem(0)->text(0), "/srv/docs");
    EXPECT_EQ(shares.topLevelItem(1)->text(1), "laser");
    EXPECT_EQ(shares.topLevelItem(1)->text(2), "Laser printer");
    EXPECT_EQ(Status(1), "Number of shares: 2");
    // F5 ticks and then builds the server list again, whatever became of it.
    page.ServerList().clear();
    form->Actions().Refresh->trigger();
    ASSERT_TRUE(monitor->Cycle().Settle());  // the rest comes once the tick is applied
    EXPECT_EQ(page.ServerList().count(), 1);
    EXPECT_EQ(Status(1), "Number of shares: 2");
}

// ---------------------------------------------------------------------------------------------
// The computers of the history

TEST_F(CommandsTest, TheComputersOfTheHistoryAreCheckedAndListedAtStart) {
    struct Case {
        int result;
        bool online;
    };
    for (const Case c : {Case{adminerr::kOk, true}, Case{adminerr::kBadNetPath, false}}) {
        SCOPED_TRACE(c.result);
        Make();
        monitor->Model().AddComputer("\\\\PC2", "secret", false);
        // Writes the history the next Make reads. Until here the check answers kOk in both rounds:
        // the result of the case is set only after this run, so PC2 is accepted when it is added.
        End();
        // The first run's call carried the password "secret"; without clearing, the calls looked
        // at below would mix both runs.
        admin.calls.clear();
        admin.result = c.result;

        Make(false);

        // Written without its password, which is held for one run only.
        EXPECT_THAT(admin.calls, testing::Contains(std::make_pair(std::string("\\\\PC2"), std::string())));
        // A computer that cannot be reached stays in the list and is merely marked offline, so the
        // node must exist in both cases.
        const ServerNodeT* pc2 = FindServerNode(monitor->Model().ServerList, "\\\\PC2");
        ASSERT_NE(pc2, nullptr);
        EXPECT_EQ(pc2->Online, c.online);
        EXPECT_THAT(Captions(form->SharesPage()), ElementsAre("", "\\\\PC2"))
            << "listed before any tab change";
        EXPECT_EQ(form->SharesPage().Rows()[1].Overlay,
                  c.online ? image::kOverlayNone : image::kOverlayOffline);
        Destroy();
        // The second case needs a start without history. With the file left, Make would find
        // computers already there and not add this one, and PC2 would be added on top of its
        // restored entry.
        std::filesystem::remove(folders.DataFile("Tree.dat"));
    }
}

TEST_F(CommandsTest, ARefusedPasswordAtStartAsksForAnotherAndCancellingLeavesItOffline) {
    Make();
    monitor->Model().AddComputer("\\\\PC2", "", false);
    End();
    admin.result = adminerr::kInvalidPassword;
    box.shown.clear();

    Make(false);

    EXPECT_THAT(box.Texts(), testing::Contains("Password is invalid for \\\\PC2, enter valid password"));
    // Exactly one: the cancelled question ends the matter, although the answer of the check would
    // still be a refusal.
    EXPECT_EQ(prompt.asked, 1);
    const ServerNodeT* pc2 = FindServerNode(monitor->Model().ServerList, "\\\\PC2");
    ASSERT_NE(pc2, nullptr);
    EXPECT_FALSE(pc2->Online);
    EXPECT_EQ(pc2->Password, "typed");
}

TEST_F(CommandsTest, ThisComputerIsAskedThroughItsAgentWhenTheProgramCannotReadSamba) {
    Make();
    // The first run is there to leave this computer in the history. The run under test adds none
    // itself, so what it asks of it comes from the restored entry.
    End();
    TempFolder run;
    agentSocket = run / "agent.sock";  // nobody listens there
    viaAgent = true;
    source.calls.clear();

    Make(false);

    ServerNodeT* local = FindServerNode(monitor->Model().ServerList, "");
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->Server->ViaAgent);
    EXPECT_NE(local->Server->AgentStream, nullptr) << "kept, so that a later connect reopens it";
    EXPECT_THAT(source.calls, IsEmpty()) << "the direct source is never asked";
    // The folder of the socket is a local and goes at the end of this body, before the fixture's
    // destructor runs; the monitor with its stream has to go earlier.
    Destroy();
}

// ---------------------------------------------------------------------------------------------
// The disconnection mode

TEST_F(CommandsTest, TheModeDialogTheTrayAndStatusPanelZeroAlwaysAgree) {
    Make();
    StartShown();
    // Compares the four places that show or hold the mode. The number of the mode is also its
    // index in TrayModes (KickList is 1), so the enum and the tray's items must keep the same
    // order; the loop also proves that the other items are unchecked.
    auto expectMode = [&](DisconnectMode mode) {
        const auto i = static_cast<std::size_t>(mode);
        for (std::size_t j = 0; j < form->Actions().TrayModes.size(); ++j)
            EXPECT_EQ(form->Actions().TrayModes[j]->isChecked(), i == j) << "tray item " << j;
        EXPECT_TRUE(form->KickForm().ModeButton(mode).isChecked());
        EXPECT_EQ(Status(0).toStdString(), ModeStatusText(mode));
        EXPECT_EQ(monitor->Engine().Mode(), mode);
    };
    expectMode(DisconnectMode::KickNobody);  // as stored

    // Starting from KickNobody, each step here is a real change: list, all, nobody. The tray's
    // round below begins at KickNobody again and goes through the modes the other way.
    for (const DisconnectMode mode :
         {DisconnectMode::KickList, DisconnectMode::KickAll, DisconnectMode::KickNobody}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // The dialog, from the View menu: live while it is open.
        bool answered = false;
        AnswerModal<TKickForm>([&](TKickForm& d) {
            answered = true;
            QTest::mouseClick(&d.ModeButton(mode), Qt::LeftButton);
            expectMode(mode);
            d.OkButton().click();
        });
        form->Actions().KickMode->trigger();
        ASSERT_TRUE(answered);
        expectMode(mode);
    }
    for (const DisconnectMode mode :
         {DisconnectMode::KickAll, DisconnectMode::KickList, DisconnectMode::KickNobody}) {
        SCOPED_TRACE(static_cast<int>(mode));
        form->Actions().TrayModes[static_cast<std::size_t>(mode)]->trigger();
        expectMode(mode);
    }
}

TEST_F(CommandsTest, TheModeAndTheListAreWrittenAtTheEndAndReadAtTheStart) {
    // Connected before Make, so the first tick already finds the user that SelectUser picks below.
    source.Connect("docs", kClient, "alice");
    Make();
    StartShown();
    form->Actions().TrayModes[static_cast<std::size_t>(DisconnectMode::KickList)]->trigger();
    SelectUser(form->PageWidgets().Current);
    form->Actions().AddToKickList->trigger();
    // No address source is set in this test, so the entry keeps the placeholder for an address not
    // yet known, and that placeholder has to survive the file too.
    ASSERT_EQ(monitor->KickList().Entries, (std::vector<KickEntry>{{kClient, kNotKnownYet}}));
    form->KickListForm().move(260, 210);
    form->KickListForm().resize(340, 300);

    End();
    Make(false);

    // An entry takes two lines, the client and then its address, each ended by CR LF. One entry
    // therefore makes two lines, without a header or a count.
    EXPECT_EQ(PrivateFolders::ReadFile(folders.DataFile("KickList.dat")),
              std::string(kClient) + "\r\n" + kNotKnownYet + "\r\n");
    EXPECT_THAT(folders.ReadSettings(), testing::HasSubstr("WhoToKick=1"));
    EXPECT_EQ(monitor->Engine().Mode(), DisconnectMode::KickList);
    EXPECT_TRUE(form->Actions().TrayModes[1]->isChecked());
    EXPECT_EQ(monitor->KickList().Entries, (std::vector<KickEntry>{{kClient, kNotKnownYet}}));
    EXPECT_EQ(form->KickListForm().pos(), QPoint(260, 210));
    EXPECT_EQ(form->KickListForm().size(), QSize(340, 300));
}

// ---------------------------------------------------------------------------------------------
// The disconnect list window

TEST_F(CommandsTest, TheListWindowOpensFromTheMenuAndFromTheModeDialog) {
    Make();
    StartShown();
    int listShown = 0;
    // Arms an answer for one showing of the list window, so it is called again before each
    // opening. The counter shows that the window really came up.
    auto answerList = [&] {
        AnswerModal<TKickListForm>([&](TKickListForm& d) {
            ++listShown;
            d.OkButton().click();
        });
    };
    answerList();
    form->Actions().KickList->trigger();
    EXPECT_EQ(listShown, 1);

    AnswerModal<TKickForm>([&](TKickForm& d) {
        // The list opens as a second modal window on top of this dialog, and the click below
        // returns only when it has closed. Its answer must therefore be armed inside this handler,
        // before the click.
        answerList();
        d.ViewListButton().click();
        d.OkButton().click();
    });
    form->Actions().KickMode->trigger();
    EXPECT_EQ(listShown, 2);

    // Its popup opens the entry's computer.
    form->KickListForm().OpenComputer("PC9");
    // The host is in small letters because QUrl normalizes it: "PC9" becomes "pc9".
    EXPECT_THAT(opened, ElementsAre("smb://pc9/"));
}

// ---------------------------------------------------------------------------------------------
// Commands on the selected user or file

TEST_F(CommandsTest, CommandsWithoutAUserSelectedSayWhatIsMissing) {
    // A user is connected although none gets selected, so a command that wrongly fell back to the
    // first user would leave an entry or a kick, which the last two checks would find.
    source.Connect("docs", kClient, "alice");
    Make();
    StartShown();
    struct Case {
        QAction* command;
        const char* text;
    };
    const Case cases[] = {
        {form->Actions().KickUser, "No current user selected"},
        {form->Actions().DisconnectUser, "No current user selected"},
        {form->Actions().AddToKickList, "No user selected"},
        {form->Actions().RemoveFromKickList, "No user has been selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The computer's entry is selected, which is no user.
        ShowPage(form->PageWidgets().Current);
        monitor->Model().TreeViewCurrent.Select(monitor->Model().TreeViewCurrent.First());
        box.shown.clear();
        c.command->trigger();
        EXPECT_THAT(box.Texts(), ElementsAre(c.text));
    }
    EXPECT_TRUE(monitor->KickList().Entries.empty());
    EXPECT_TRUE(source.kicks.empty());
}

TEST_F(CommandsTest, TheUserCommandsActOnTheSelectedUser) {
    source.Connect("docs", kClient, "alice");
    Make();
    StartShown();
    for (QWidget* page : {form->PageWidgets().Current, form->PageWidgets().Former}) {
        SCOPED_TRACE(page->objectName().toStdString());
        ASSERT_NE(SelectUser(page), nullptr);
        form->Actions().AddToKickList->trigger();
        // Both pages feed the same list. The removal below brings it back to empty, so the second
        // page starts like the first and one entry is again the right count.
        EXPECT_EQ(monitor->KickList().Entries.size(), 1u);
        form->Actions().RemoveFromKickList->trigger();
        EXPECT_TRUE(monitor->KickList().Entries.empty());
        opened.clear();
        form->Actions().OpenComputer->trigger();
        EXPECT_THAT(opened, ElementsAre("smb://127.0.0.5/"));
    }
    EXPECT_TRUE(box.shown.empty());

    SelectUser(form->PageWidgets().Current);
    form->Actions().KickUser->trigger();
    ASSERT_EQ(source.kicks.size(), 1u);
    // Compares the end only, so the name may reach the source with a prefix in front of it.
    EXPECT_THAT(source.kicks[0].client, testing::EndsWith(kClient));
    // The kick goes to the source at once, but the model learns that the user is gone from the
    // reads of the next tick.
    Tick();
    EXPECT_EQ(monitor->Model().CurrentUserCount(), 0);
}

TEST_F(CommandsTest, AFileOrComputerNothingOpensSaysNoProgramIsSetAndHowToSetOne) {
    TempFolder shared;
    const std::string present = shared / "budget.csv";
    // The file must really exist: for a missing one the command stops at "File not found" and the
    // desktop is not asked.
    std::ofstream(present) << "Q1,100\n";
    source.AddShare("work", shared.Path());
    source.Connect("work", kClient, "alice");
    source.OpenFile(present, "alice", "work");
    Make();
    StartShown();
    ShowPage(form->PageWidgets().Current);
    opens = false;  // the desktop has no program for them
    monitor->Model().TreeViewCurrent.Select(monitor->Model().TreeViewCurrent.First()->Children()[0].get());
    form->Actions().OpenComputer->trigger();
    EXPECT_THAT(box.Texts(), ElementsAre(kNoProgramForComputer));
    box.shown.clear();
    // The path down the tree is computer, user, share, file: First() is this computer, then alice,
    // then "work", then budget.csv.
    TreeNode* file =
        monitor->Model().TreeViewCurrent.First()->Children()[0]->Children()[0]->Children()[0].get();
    monitor->Model().TreeViewCurrent.Select(file);
    form->Actions().OpenFile->trigger();
    EXPECT_THAT(box.Texts(), ElementsAre(kNoProgramForFile));
    // The computer and the file were both handed to the desktop; the boxes came from its refusal
    // and not from a check beforehand.
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(CommandsTest, OpeningAFileOpensItsPathOrSaysItIsGone) {
    TempFolder shared;
    const std::string present = shared / "budget.csv";
    std::ofstream(present) << "Q1,100\n";
    // Only the path is made up and no file is written, so the source reports an open file that is
    // not on the disk.
    const std::string gone = shared / "gone.txt";
    source.AddShare("work", shared.Path());
    source.Connect("work", kClient, "alice");
    source.OpenFile(present, "alice", "work");
    source.OpenFile(gone, "alice", "work");
    Make();
    StartShown();
    ShowPage(form->PageWidgets().Current);
    QTreeView& view = form->CurrentTree();
    // Read from the inside out: row 0 at the top is the computer, row 0 below it the user, row 0
    // below that the share. The share's rows are the two open files.
    const QModelIndex share = view.model()->index(0, 0, view.model()->index(0, 0, view.model()->index(0, 0)));
    ASSERT_EQ(view.model()->rowCount(share), 2);
    struct Case {
        const char* what;
        std::function<void(const QModelIndex&)> open;
    };
    const Case ways[] = {
        {"menu",
         [&](const QModelIndex& file) {
             // The press finds the row under the point and returns the menu that belongs to it;
             // the command then acts on that file. A failed ASSERT leaves this lambda only, so the
             // checks in the loop still run.
             ASSERT_EQ(form->TreeViewMouseDown(view, view.visualRect(file).center()), form->Menus().FileMenu);
             form->Actions().OpenFile->trigger();
         }},
        {"double click",
         [&](const QModelIndex& file) {
             // What the view reports of a double click with the mouse.
             emit view.doubleClicked(file);
         }},
    };
    for (const Case& way : ways) {
        SCOPED_TRACE(way.what);
        // The order of the two files is not assumed: each row's tool-tip decides which outcome is
        // expected of it.
        for (int row = 0; row < 2; ++row) {
            const QModelIndex file = view.model()->index(row, 0, share);
            // The row shows the path below the share; its tool-tip the whole path.
            const bool isPresent = file.data(Qt::ToolTipRole).toString().toStdString() == present;
            EXPECT_EQ(file.data().toString().toStdString(), isPresent ? "budget.csv" : "gone.txt");
            opened.clear();
            box.shown.clear();
            way.open(file);
            if (isPresent) {
                EXPECT_THAT(opened, ElementsAre("file://" + present));
                EXPECT_TRUE(box.shown.empty());
            } else {
                EXPECT_THAT(opened, IsEmpty());
                EXPECT_THAT(box.Texts(), ElementsAre("File not found"));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The look at this computer's shares at each activation

TEST_F(CommandsTest, AFailingLookAtTheSharesIsRetriedWhileTheWindowGoesOn) {
    source.Local().sharesInit = -2114;  // Samba not started yet
    // Without a watched computer the tick lists no shares, so the calls counted in this test come
    // from the look at the shares alone.
    Make(false);
    Start();

    QTRY_COMPARE(source.CallCount("SharesInit"), 1);
    EXPECT_TRUE(form->Probe().Pending()) << "one look, then back to the event loop";
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    // The 500 ms stay below the retry interval of 1000 ms. The timer's handler thus has to run
    // between two looks, and the count of calls must still be 1.
    QTRY_VERIFY_WITH_TIMEOUT(handled, 500);
    EXPECT_TRUE(form->Probe().Pending());
    EXPECT_EQ(source.CallCount("SharesInit"), 1);
    EXPECT_EQ(form->Probe().RetryInterval(), 1000);
}

TEST_F(CommandsTest, TheLookIsMadeTenMoreTimesAtMost) {
    source.Local().sharesInit = -2114;
    Make(false);
    // Set before Start, because the activation begins the looking. With 0 the retries follow as
    // fast as the event loop turns, and the test need not wait ten seconds.
    form->Probe().SetRetryInterval(0);
    Start();
    QTRY_VERIFY(!form->Probe().Pending());
    // One look at the activation and ten retries make 11. The activation below starts the count
    // afresh, which gives 11 + 11 = 22.
    EXPECT_EQ(source.CallCount("SharesInit"), 11);
    EXPECT_EQ(source.CallCount("SharesExit"), 0) << "nothing listed, nothing released";

    // The next activation looks again, as often.
    form->FormActivate();
    QTRY_VERIFY(!form->Probe().Pending());
    EXPECT_EQ(source.CallCount("SharesInit"), 22);
}

TEST_F(CommandsTest, AHistorysComputerListsItsSharesFirstWithTheFirstActivation) {
    // A run that watched this computer leaves it in the history.
    Make();
    Start();
    form->EndSession();
    Destroy();

    for (const bool enterFirst : {false, true}) {
        SCOPED_TRACE(enterFirst ? "the Shares page entered before the first activation"
                                : "as the program starts");
        source.calls.clear();
        Make(false);
        ASSERT_EQ(form->SharesPage().ServerList().count(), 1) << "the history's computer has its row";
        EXPECT_EQ(source.CallCount("SharesInit"), 0) << "nothing is listed before anybody can see it";
        if (enterFirst) {
            ShowPage(form->PageWidgets().Shares);
            EXPECT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 1) << "shown: listed at once";
            // Entering the page has listed the shares already. Dropping those calls leaves the
            // same expected sequence for both rounds.
            source.calls.clear();
        }

        Start();

        // The look and the first tick list the shares back to back, which Samba's source answers
        // from one snapshot; the activation has emptied the page's list either way.
        std::vector<std::string> shareCalls;
        for (const std::string& call : source.calls) {
            // rfind with position 0 looks at the start of the text only, so this keeps the calls
            // that begin with "Shares".
            if (call.rfind("Shares", 0) == 0)
                shareCalls.push_back(call);
        }
        EXPECT_THAT(shareCalls, ElementsAre("SharesInit ", "SharesExit", "SharesInit ", "SharesExit"));
        EXPECT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 0);
        // The page is left first, because in the second round Shares is already the current page
        // and showing it again would not count as entering it.
        ShowPage(form->PageWidgets().Main);
        ShowPage(form->PageWidgets().Shares);
        EXPECT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 1) << "entered: listed";
        // Without EndSession, so the history file stays as the first run wrote it and the second
        // round starts from the same one.
        Destroy();
    }
}

TEST_F(CommandsTest, ALookThatSucceedsReleasesItsListingAndAFailedReleaseIsFatal) {
    source.Local().sharesInit = -2114;
    Make(false);
    form->Probe().SetRetryInterval(50);  // the source is fixed before the second look
    Start();
    // Start has let the first look fail. With the scripted failure gone the next one succeeds, and
    // it is its release that fails.
    source.Local().sharesInit.reset();
    source.Local().sharesExit = -1;

    QTRY_VERIFY(!form->Probe().Pending());

    EXPECT_EQ(source.CallCount("SharesExit"), 1);
    ASSERT_FALSE(box.shown.empty());
    EXPECT_EQ(box.shown.back(), std::make_pair(BoxKind::Error, std::string("Debug: SharesExit")));
    // The stopped timer is what makes the error fatal: no further tick comes after the box.
    EXPECT_FALSE(form->RefreshTimer().isActive());
}

TEST_F(CommandsTest, EveryActivationEmptiesTheShareListButKeepsTheComputers) {
    Make();
    StartShown();
    ShowPage(form->PageWidgets().Shares);
    ASSERT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 1);

    form->FormActivate();

    EXPECT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 0);
    // The data behind the list is emptied together with the rows, so no command can act on a share
    // that is no longer shown.
    EXPECT_TRUE(form->SharesPage().Shares().empty());
    EXPECT_EQ(form->SharesPage().ServerList().count(), 1);
}

TEST_F(CommandsTest, AShareListRefillThatComesWhileARequestWaitsIsDoneWhenItEnds) {
    Make();
    StartShown();
    ShowPage(form->PageWidgets().Shares);
    QListWidget& servers = form->SharesPage().ServerList();
    ASSERT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 1);
    AnsweringStream agent;
    agent.SetPendingEventsHook(monitor->Model().Context.PendingEvents);
    // Stays at -1 if the timer's handler does not run during the request. The expected 0 therefore
    // proves two things: the handler ran, and the list was empty at that moment.
    int rowsMeanwhile = -1;
    QTimer::singleShot(0, [&] {
        // The user selects the computer again while the reply is awaited.
        servers.clearSelection();
        // The row is selected already, so the selection is cleared first; otherwise choosing it
        // again would change nothing and ask for no refill.
        servers.setCurrentRow(0);
        rowsMeanwhile = form->SharesPage().ShareList().topLevelItemCount();
    });

    monitor->RunCommand([&] { StreamRequest(&agent, "SharesInit"); });

    EXPECT_EQ(rowsMeanwhile, 0) << "emptied at once, listed only when the request is done";
    // No event loop runs between the command and this check, so the refill held back must have
    // been done before RunCommand returned.
    EXPECT_EQ(form->SharesPage().ShareList().topLevelItemCount(), 1);
    EXPECT_EQ(form->SharesPage().Shares().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Client addresses

TEST_F(CommandsTest, AnAddressFoundGoesToTheListEntryThePanelAndTheOpenListWindow) {
    FixedAddresses fixedAddresses;
    FixedNames fixedNames;
    // Set before Make, which passes them on. Both sources are locals of this body, which decides
    // how the test has to end.
    addresses = &fixedAddresses;
    names = &fixedNames;
    Make();
    // Two entries without an address: the client that connects below and one that does not. The
    // second shows that an address goes to the entry of its own client only.
    monitor->KickList().Entries = {{kClient, kNoAddressGiven}, {"OTHER", kNoAddressGiven}};
    StartShown();
    // show() returns at once, unlike a modal opening, so the window is already open when the
    // address arrives and has to update what it shows.
    form->KickListForm().show();
    source.Connect("docs", kClient, "alice");
    Tick();
    SelectUser(form->PageWidgets().Current);

    // The answer comes from a worker's thread and reaches the list through the event loop, which
    // this macro keeps turning until the value is there.
    QTRY_COMPARE(monitor->KickList().Entries[0].Address, std::string("10.1.2.3"));
    EXPECT_EQ(monitor->KickList().Entries[1].Address, kNoAddressGiven);
    InfoPanelView& panel = *form->PageWidgets().CurrentInfo;
    EXPECT_EQ(panel.Value("IPCuLabel")->text(), "10.1.2.3");
    EXPECT_EQ(panel.Value("IPTextCuLabel")->text(), "client-five");
    EXPECT_EQ(form->KickListForm().ListView().topLevelItem(0)->text(1), "10.1.2.3");
    form->KickListForm().OkButton().click();
    Destroy();  // before the sources it was given
}

// ---------------------------------------------------------------------------------------------
// While a request to an agent waits for its reply

TEST_F(CommandsTest, HandlersThatComeWhileARequestWaitsRunAfterItInTheirOrder) {
    Make();
    StartShown();
    ShowPage(form->PageWidgets().Current);
    // The computer is selected and not a user, so AddToKickList has to show its box. That box is
    // the visible sign of when the command ran.
    monitor->Model().TreeViewCurrent.Select(monitor->Model().TreeViewCurrent.First());
    source.calls.clear();
    box.shown.clear();
    AnsweringStream agent;
    // As on every agent connection the program opens.
    agent.SetPendingEventsHook(monitor->Model().Context.PendingEvents);
    // Come while the reply is awaited: a menu command that shows a box, and a refresh.
    bool came = false;
    bool boxMeanwhile = false;
    // Queued before the request and due at once, so it fires as soon as the request lets events
    // through, in the middle of the running command.
    QTimer::singleShot(0, [&] {
        came = true;
        form->Actions().AddToKickList->trigger();
        form->Actions().Refresh->trigger();
        // Read right after the two triggers: had the first command run on the spot, its box would
        // already be recorded here.
        boxMeanwhile = !box.shown.empty();
    });

    // A command whose request waits for its reply, as the Shares page's listing does.
    monitor->RunCommand([&] { EXPECT_EQ(StreamRequest(&agent, "SharesInit"), "0"); });

    // Checked first, because boxMeanwhile is also false when the timer's handler did not run at
    // all.
    ASSERT_TRUE(came) << "the request let the window's events through";
    EXPECT_FALSE(boxMeanwhile) << "nothing ran inside the request";
    EXPECT_THAT(box.Texts(), ElementsAre("No user selected")) << "it ran afterwards";
    ASSERT_TRUE(monitor->Cycle().Settle());
    // The request above went to the agent's stream, and the calls of the source were cleared
    // before it, so a SharesInit found here comes from the refresh's tick.
    EXPECT_GE(source.CallCount("SharesInit"), 1) << "so did the refresh";
    EXPECT_EQ(monitor->WaitingCommands(), 0u);
}

}  // namespace
}  // namespace vantry::test
