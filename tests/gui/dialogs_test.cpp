// The standalone dialogs and the Shares page: the disconnection mode and list windows, the user
// name dialog, adding a server and asking for its password, the server and share lists with
// their popups, and the file manager's properties call over D-Bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Model.h"
#include "core/Server.h"
#include "gui/FormPassword.h"
#include "gui/GuiFakes.h"
#include "gui/ItemProperties.h"
#include "gui/KickForm.h"
#include "gui/KickListForm.h"
#include "gui/MaskEdit.h"
#include "gui/PasswordPrompt.h"
#include "gui/ServerAddForm.h"
#include "gui/SharesPage.h"
#include "gui/TreeModel.h"
#include "gui/UserNameForm.h"
#include "platform/AdminShare.h"
#include "platform/Clock.h"
#include "policy/Kick.h"
#include "policy/KickList.h"
#include "policy/LiveSettings.h"
#include "policy/SettingsStore.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

// Drives the dialogs and the Shares page with mouse, key and button events, then checks both what
// the widgets show and what changed in the objects behind them. Where a fixture holds the window
// under test, it declares it last, so the window is built after the fakes and lists it is given
// and destroyed before them. A modal dialog blocks its caller, so its answer is queued with
// AnswerModal before the click or call that opens it. The D-Bus tests run a bus daemon of their
// own and play the file manager's side in the same process.
constexpr const char* kLocal = "VANTRYBOX";

// ---- Helpers ------------------------------------------------------------------------------

// A right click as the window system gives it: the press, the release, then the context menu
// event (which QTest does not make).
void RightClick(QAbstractItemView& view, QPoint pos) {
    // Item views take mouse input on their viewport, so pos is in viewport coordinates, the same
    // ones visualItemRect gives.
    QWidget* viewport = view.viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, pos);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, pos);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &menu);
}

// The popup that is open now, closed on the way out; null when none is open.
QMenu* TakeOpenPopup() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // An open popup would take the mouse and key events that follow. Closing only hides these
    // menus, so callers can still compare the pointer and read its actions.
    if (menu)
        menu->close();
    return menu;
}

std::vector<std::string> ActionTexts(const QMenu& menu) {
    std::vector<std::string> texts;
    for (const QAction* a : menu.actions())
        texts.push_back(a->text().toStdString());
    return texts;
}

// Records which picture was asked for.
class RecordingIcons final : public NodeIcons {
  public:
    // Notes the pair, then passes the request on to the drawn icons, so the page still gets a
    // usable picture. The method is const, which is why the record is mutable.
    QIcon Icon(int image, int overlay) const override {
        asked.emplace_back(image, overlay);
        return inner.Icon(image, overlay);
    }
    DrawnNodeIcons inner;
    mutable std::vector<std::pair<int, int>> asked;
};

class FakeAdminShare final : public IAdminShare {
  public:
    std::vector<std::pair<std::string, std::string>> calls;  // name, password
    // Answers kOk whatever the name or password, so a connection attempt in these tests succeeds
    // and the record shows what was tried, oldest first.
    int Connect(const std::string& name, const std::string& password) override {
        calls.emplace_back(name, password);
        return adminerr::kOk;
    }
};

class FakePrompt final : public IPasswordPrompt {
  public:
    int asked = 0;
    // Returns a default-made entry at once, so no real password dialog can block a test that
    // reaches this point.
    PasswordEntry Ask() override {
        ++asked;
        return {};
    }
};

class FakeItemProperties final : public IItemProperties {
  public:
    std::vector<std::string> shown;
    void ShowItemProperties(const std::string& path) override { shown.push_back(path); }
};

// A settings file of the test's own.
struct TempSettings {
    // The order of these members matters: the store needs the folder's path and the live settings
    // need the store. Destruction runs the other way, so the folder is removed last.
    QTemporaryDir dir;
    SettingsStore store{QDir(dir.path()).filePath("Vantry25.ini").toStdString()};
    LiveSettings live{store};
};

// ---- Disconnection Mode -------------------------------------------------------------------

class KickFormTest : public testing::Test {
  protected:
    FakeView view;
    FakeMessageBox box;
    FakeClock clock;
    FakeLog log;
    ConnectionModel model{view};
    KickSettings settings;
    TKickList list;
    // The engine gets the address of the list and references to the fakes, so it has to stay below
    // them in the class.
    TKickEngine engine{KickEnv{model, view, box, clock, log}, settings, &list};
};

// The engine starts in KickAll, so beginning with KickNobody makes each round of the first loop a
// real change of mode.
constexpr DisconnectMode kAllModes[] = {DisconnectMode::KickNobody, DisconnectMode::KickList,
                                        DisconnectMode::KickAll};

TEST_F(KickFormTest, ButtonsFollowTheEngineAndSetItWhenClicked) {
    TKickForm form(engine);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(form.ModeButton(DisconnectMode::KickAll).isChecked()) << "the engine's mode at creation";

    for (DisconnectMode shown : kAllModes) {
        // Set elsewhere (tray, program trigger, start-up): the dialog follows.
        engine.SetDisconnectMode(shown);
        for (DisconnectMode m : kAllModes) {
            EXPECT_EQ(form.ModeButton(m).isChecked(), m == shown)
                << "engine set " << static_cast<int>(shown) << ", button " << static_cast<int>(m);
        }
        EXPECT_EQ(form.SelectedMode(), shown);
    }
    // The loop above ends on KickAll. This order starts elsewhere and never repeats a mode, so
    // each click has to change both the engine and the buttons.
    for (DisconnectMode clicked :
         {DisconnectMode::KickList, DisconnectMode::KickAll, DisconnectMode::KickNobody}) {
        QRadioButton& button = form.ModeButton(clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_EQ(engine.Mode(), clicked) << "live at once, while the dialog is open";
        // The engine writes the mode's text to the first status panel. The last entry there shows
        // that the click went through the engine and did not just move the button's mark.
        EXPECT_EQ(view.statusPanels[0].back(), ModeStatusText(clicked));
        EXPECT_EQ(form.SelectedMode(), clicked);
    }
    EXPECT_TRUE(form.isVisible()) << "a click on a mode does not close the dialog";
}

TEST_F(KickFormTest, OkHasFocusAndClosesViewListAsksForTheList) {
    TKickForm form(engine);
    QSignalSpy viewList(&form, &TKickForm::ViewListRequested);
    form.show();
    // Waits for the window to be active, not merely exposed, because hasFocus is false for a
    // widget in an inactive window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(form.OkButton().hasFocus());
    EXPECT_EQ(form.windowTitle(), "Disconnection Mode");

    form.ViewListButton().click();
    EXPECT_EQ(viewList.count(), 1);
    EXPECT_TRUE(form.isVisible());
    form.OkButton().click();
    EXPECT_FALSE(form.isVisible());
}

// The inner block destroys the form while the fixture's engine lives on. A callback left behind by
// the form would make the next mode change call into a dead object.
TEST_F(KickFormTest, EngineOutlivingTheDialogTellsNobody) {
    { TKickForm form(engine); }
    engine.SetDisconnectMode(DisconnectMode::KickList);  // must not reach the destroyed dialog
    EXPECT_EQ(engine.Mode(), DisconnectMode::KickList);
}

// ---- Auto Disconnection List --------------------------------------------------------------

std::vector<KickEntry> Shown(const QTreeWidget& view) {
    std::vector<KickEntry> rows;
    for (int i = 0; i < view.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = view.topLevelItem(i);
        // Column 0 is the name and column 1 the address. Rows are taken from top to bottom, so a
        // comparison with the list checks the order too.
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString()});
    }
    return rows;
}

class KickListFormTest : public testing::Test {
  protected:
    // The form member is already built when this body runs, so it was created on an empty list.
    // The rows the tests see therefore come from opening the window, not from its constructor.
    KickListFormTest() { list.Entries = kStart; }

    // Types into the user name dialog and leaves it with Enter in the address field, or by
    // the close box.
    void AddUser(const std::string& name, const std::string& address, bool accept = true) {
        // Queued before the click below, which does not return until the dialog has closed. With
        // accept false the dialog is closed without OK, and nothing may be added.
        AnswerModal<TUserNameForm>([=](TUserNameForm& d) {
            d.NameEdit().setText(QString::fromStdString(name));
            d.AddressEdit().setText(QString::fromStdString(address));
            if (accept) {
                QTest::keyClick(&d.AddressEdit(), Qt::Key_Return);
            } else {
                d.close();
            }
        });
        form.AddButton().click();
    }

    const std::vector<KickEntry> kStart{{"ALICE", "10.0.0.5"}, {"BOB", kNoAddressGiven}};
    TempSettings settings;
    FakeMessageBox box;
    TKickList list;
    TKickListForm form{list, box, settings.live};
};

// Opening the window copies the entries, edits then go straight into the shared list, and leaving
// without OK puts the copy back. Here ALICE and BOB are cleared, CAROL is added, and closing
// brings back ALICE and BOB.
TEST_F(KickListFormTest, ClosingWithoutOkPutsEveryEntryBack) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Shown(form.ListView()), kStart);

    form.ClearButton().click();
    EXPECT_TRUE(list.Entries.empty()) << "the rules see the cleared list while the window is open";
    EXPECT_TRUE(Shown(form.ListView()).empty());
    AddUser("carol", "10.0.0.9");
    ASSERT_EQ(list.Entries.size(), 1u);

    form.close();  // the close box
    EXPECT_EQ(list.Entries, kStart);
    EXPECT_EQ(Shown(form.ListView()), kStart);
}

TEST_F(KickListFormTest, OkKeepsTheChangesAndTheNextOpeningCopiesAfresh) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ClearButton().click();
    AddUser("carol", "10.0.0.9");
    form.OkButton().click();
    EXPECT_FALSE(form.isVisible());
    // The name is stored in upper case and the address as typed. ALICE and BOB are gone for good
    // once OK has been clicked.
    const std::vector<KickEntry> kept{{"CAROL", "10.0.0.9"}};
    EXPECT_EQ(list.Entries, kept);

    // Opened again: closing now goes back to what OK kept, not to the first copy.
    form.show();
    form.ClearButton().click();
    form.close();
    EXPECT_EQ(list.Entries, kept);
}

// One pass through the user name dialog, starting from kStart. The field entries is the whole list
// expected afterwards, not just the addition, and boxes holds the message texts, empty when
// nothing may be said.
struct AddUserCase {
    const char* what;
    std::string name, address;
    bool accept;
    std::vector<KickEntry> entries;
    std::vector<std::string> boxes;
};

// The name is upper-cased before it is looked up, so "bob" meets BOB and is refused with a
// message. An empty name or a closed dialog changes nothing and stays silent. The address is not
// checked: "somewhere" is accepted.
TEST_F(KickListFormTest, AddUserUpperCasesRefusesAListedNameAndNeedsOk) {
    const std::vector<AddUserCase> cases = {
        {"new name", "carol", "10.0.0.9", true, {kStart[0], kStart[1], {"CAROL", "10.0.0.9"}}, {}},
        {"address taken as typed",
         "dave",
         "somewhere",
         true,
         {kStart[0], kStart[1], {"DAVE", "somewhere"}},
         {}},
        {"listed, other case", "bob", "10.0.0.7", true, kStart, {"User already in kicklist!"}},
        {"close box", "erin", "10.0.0.8", false, kStart, {}},
        {"empty name", "", "10.0.0.8", true, kStart, {}},
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const AddUserCase& c : cases) {
        SCOPED_TRACE(c.what);
        // This resets the list without telling the form, so the view still shows the rows of the
        // case before. Add User has to rebuild the view from the list even when it adds nothing:
        // after the DAVE case there are three rows, and the "bob" case expects two.
        list.Entries = kStart;
        box.shown.clear();
        AddUser(c.name, c.address, c.accept);
        EXPECT_EQ(list.Entries, c.entries);
        EXPECT_EQ(Shown(form.ListView()), c.entries);
        EXPECT_EQ(box.Texts(), c.boxes);
    }
}

TEST_F(KickListFormTest, AddUserStartsFromAnEmptyNameAndUnknownAddress) {
    form.show();
    AddUser("carol", "10.0.0.9");
    std::string name, address;
    // The fields are read before OK is clicked, to see what the dialog offers on its second
    // opening. "carol" from the first one must not return. The click on Add ends only after this
    // has run, so both strings are filled when they are checked.
    AnswerModal<TUserNameForm>([&](TUserNameForm& d) {
        name = d.Name();
        address = d.Address();
        d.OkButton().click();
    });
    form.AddButton().click();
    EXPECT_EQ(name, "");
    EXPECT_EQ(address, kNoAddressGiven);
}

TEST_F(KickListFormTest, RemoveUserTakesTheSelectedEntryOnly) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.RemoveButton().click();
    EXPECT_EQ(list.Entries, kStart) << "nothing selected, nothing removed";

    // Row 1 is BOB, so ALICE must be what remains, both in the list and in the view.
    form.ListView().setCurrentItem(form.ListView().topLevelItem(1));
    form.RemoveButton().click();
    EXPECT_EQ(list.Entries, std::vector<KickEntry>{kStart[0]});
    EXPECT_EQ(Shown(form.ListView()), std::vector<KickEntry>{kStart[0]});
}

TEST_F(KickListFormTest, PopupOpensTheSelectedEntrysComputerOnly) {
    std::vector<std::string> opened;
    form.OpenComputer = [&](const std::string& name) { opened.push_back(name); };
    // Makes the view tall enough to leave free space under its two rows. The point used for the
    // empty click lies 5 pixels above the lower edge.
    form.resize(340, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTreeWidget& view = form.ListView();
    const QPoint empty(10, view.viewport()->height() - 5);

    RightClick(view, empty);
    EXPECT_EQ(TakeOpenPopup(), nullptr) << "no entry selected: no popup";

    view.setCurrentItem(view.topLevelItem(1));
    RightClick(view, view.visualItemRect(view.topLevelItem(1)).center());
    QMenu* popup = TakeOpenPopup();
    ASSERT_EQ(popup, &form.Popup());
    EXPECT_THAT(ActionTexts(*popup), testing::ElementsAre("&Open computer"));
    // The popup is already closed, so its action is triggered directly. The hook gets the name of
    // the selected entry, BOB, and not its address.
    popup->actions().front()->trigger();
    EXPECT_THAT(opened, testing::ElementsAre("BOB"));
}

TEST(KickListFormPlace, ComesFromAndGoesToTheKickListKeys) {
    TempSettings settings;
    // The keys are written before the form is built, because its constructor reads the place. Four
    // different numbers make a mix-up visible: Left 70 and Top 40 must become x 70 and y 40, and
    // Width 420 and Height 310 the size.
    settings.store.WriteInteger("KickList", "Top", 40);
    settings.store.WriteInteger("KickList", "Left", 70);
    settings.store.WriteInteger("KickList", "Height", 310);
    settings.store.WriteInteger("KickList", "Width", 420);
    FakeMessageBox box;
    TKickList list;
    TKickListForm form(list, box, settings.live);
    EXPECT_EQ(form.pos(), QPoint(70, 40));
    EXPECT_EQ(form.size(), QSize(420, 310));

    form.move(90, 55);
    form.resize(360, 280);
    ASSERT_TRUE(form.SavePlace());
    // A missing key would give the default 0, which differs from each of the expected numbers, so
    // these checks also prove that the keys were written.
    EXPECT_EQ(settings.store.ReadInteger("KickList", "Top", 0), 55);
    EXPECT_EQ(settings.store.ReadInteger("KickList", "Left", 0), 90);
    EXPECT_EQ(settings.store.ReadInteger("KickList", "Height", 0), 280);
    EXPECT_EQ(settings.store.ReadInteger("KickList", "Width", 0), 360);
}

TEST(KickListFormPlace, MissingKeysGiveTheDefaultPlace) {
    TempSettings settings;
    FakeMessageBox box;
    TKickList list;
    TKickListForm form(list, box, settings.live);
    EXPECT_EQ(form.pos(), QPoint(kKickListWindowDefault.Left, kKickListWindowDefault.Top));
    EXPECT_EQ(form.size(), QSize(kKickListWindowDefault.Width, kKickListWindowDefault.Height));
    // The column widths are fixed numbers and do not come from the place keys.
    EXPECT_EQ(form.ListView().columnWidth(0), 103);
    EXPECT_EQ(form.ListView().columnWidth(1), 100);
}

// ---- User name ----------------------------------------------------------------------------

TEST(UserNameForm, AnyWayOutButOkClearsTheNameAndResetsTheAddress) {
    // One form serves both ways out, so the second round also shows that a form left by its close
    // box can be opened again with the focus in the name field.
    TUserNameForm form;
    const std::vector<std::pair<const char*, std::function<void(TUserNameForm&)>>> ways = {
        {"close box", [](TUserNameForm& f) { f.close(); }},
        {"Escape", [](TUserNameForm& f) { QTest::keyClick(&f.NameEdit(), Qt::Key_Escape); }},
    };
    for (const auto& [what, leave] : ways) {
        SCOPED_TRACE(what);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        EXPECT_TRUE(form.NameEdit().hasFocus());
        form.NameEdit().setText("carol");
        form.AddressEdit().setText("10.0.0.9");
        leave(form);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Rejected);
        // After a rejection the fields no longer hold what was typed, so code that reads Name
        // without looking at the result gets an empty name. The address goes back to the unknown
        // marker, not to an empty text.
        EXPECT_EQ(form.Name(), "");
        EXPECT_EQ(form.Address(), kNoAddressGiven);
    }
}

TEST(UserNameForm, EnterInEitherFieldAccepts) {
    TUserNameForm form;
    for (QLineEdit* edit : {&form.NameEdit(), &form.AddressEdit()}) {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.NameEdit().setText("carol");
        form.AddressEdit().setText("10.0.0.9");
        // Opening puts the focus in the name field, so the address field has to be given it before
        // Enter is pressed there.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.Name(), "carol");
        EXPECT_EQ(form.Address(), "10.0.0.9");
    }
}

// ---- Add a server -------------------------------------------------------------------------

// The model, a scripted source and every hook the computers' logic uses.
struct World {
    FakeNetSource source;
    TickHarness h{source};
    FakeAdminShare admin;
    FakePrompt prompt;
    // Gathers references to the members above, so it must stay below them. The last part, the list
    // hooks, starts empty; the Shares page tests fill it with the page's own.
    ComputersEnv env{h.model, h.view, h.box, h.dispatcher, admin, prompt, {}};

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        ForEachNode(h.model.ServerList, [&](const ServerNodeT& n) { names.push_back(n.Name); });
        return names;
    }
};

class ServerAddFormTest : public testing::Test {
  protected:
    // Shown and activated, as the menu item leaves it.
    void Open() {
        form.show();
        // The name field is filled on activation, after showing has emptied the edits. Typing
        // before the window is active could be overwritten by that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    void Type(const char* name, const char* password, const char* confirm) {
        form.NameEdit().setText(name);
        form.PasswordEdit().setText(password);
        form.ConfirmEdit().setText(confirm);
    }

    World w;
    TServerAddForm form{w.env, kLocal};
};

TEST_F(ServerAddFormTest, ActivationOffersTheLocalNameAfterShowingEmptiedTheEdits) {
    Open();
    // The C++ literal stands for two backslashes and the name. The form adds that prefix itself,
    // since it was given the bare name.
    EXPECT_EQ(form.NameEdit().text(), "\\\\VANTRYBOX");
    EXPECT_TRUE(form.NameEdit().hasFocus());
    EXPECT_EQ(form.PasswordEdit().text(), "");
    EXPECT_EQ(form.ConfirmEdit().text(), "");
    EXPECT_EQ(form.windowTitle(), "Add a server");
    EXPECT_EQ(form.Logo().text(), "VN");

    Type("\\\\PC2", "secret", "secret");
    // One sign stands for each character, so the six letters of "secret" give six. The real text
    // stays available through text().
    EXPECT_EQ(form.PasswordEdit().displayText(), "######") << "the masks show '#'";
    EXPECT_EQ(form.ConfirmEdit().displayText(), "######");
    form.close();  // without OK
    // Closing empties the edits, the password included, so nothing typed stays behind in the
    // hidden form.
    EXPECT_EQ(form.NameEdit().text(), "");
    EXPECT_EQ(form.PasswordEdit().text(), "");
    EXPECT_TRUE(w.Names().empty());
}

TEST_F(ServerAddFormTest, EmptyNameAddsTheLocalComputerOnceOnly) {
    Open();
    Type("", "", "");
    form.OkButton().click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Result(), AddServerResult::Added);
    // The local computer is stored under an empty name. That empty name is also what the second
    // attempt is compared with, so adding it again is refused with a message.
    EXPECT_THAT(w.Names(), testing::ElementsAre(""));

    Open();
    Type("", "", "");
    form.OkButton().click();
    EXPECT_EQ(form.Result(), AddServerResult::AlreadyListed);
    EXPECT_THAT(w.h.box.Texts(), testing::ElementsAre("Server already in serverlist!"));
    EXPECT_THAT(w.Names(), testing::ElementsAre(""));
}

TEST_F(ServerAddFormTest, DifferentPasswordsAddNothingAndClose) {
    Open();
    // The two passwords differ only in the case of the last letter, so the comparison has to be
    // exact.
    Type("\\\\pc2", "secret", "secreT");
    form.OkButton().click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Result(), AddServerResult::PasswordsDiffer);
    EXPECT_THAT(w.h.box.Texts(), testing::ElementsAre("Passwords do not match"));
    EXPECT_TRUE(w.Names().empty());
    // The passwords are compared before anything else happens: no computer enters the list and no
    // connection is tried.
    EXPECT_TRUE(w.admin.calls.empty());
}

TEST_F(ServerAddFormTest, EnterInAnyEditIsOk) {
    // The lambdas name their return type because a deduced one would be a QLineEdit by value, and
    // Qt widgets cannot be copied.
    const std::vector<std::pair<const char*, std::function<QLineEdit&()>>> edits = {
        {"name", [this]() -> QLineEdit& { return form.NameEdit(); }},
        {"password", [this]() -> QLineEdit& { return form.PasswordEdit(); }},
        {"confirm", [this]() -> QLineEdit& { return form.ConfirmEdit(); }},
    };
    // Each round adds another name, \\pc2, \\pc3 and \\pc4. A repeated name would be answered with
    // AlreadyListed instead of Added, and the final count of 3 would not be reached.
    int n = 2;
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        Open();
        const std::string name = "\\\\pc" + std::to_string(n++);
        Type(name.c_str(), "pw", "pw");
        edit().setFocus();
        QTest::keyClick(&edit(), Qt::Key_Return);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.Result(), AddServerResult::Added);
        ASSERT_FALSE(w.admin.calls.empty());
        // The password goes along with the upper-cased name, so \\pc2 reaches the connection as
        // \\PC2 with "pw".
        EXPECT_EQ(w.admin.calls.back(), std::make_pair(UpperAscii(name), std::string("pw")))
            << "stored upper-cased and checked with its password at once";
    }
    EXPECT_EQ(w.Names().size(), 3u);
}

// ---- Password -----------------------------------------------------------------------------

struct PromptCase {
    const char* what;
    std::function<void(TFormPassword&)> leave;
    bool accepted;
};

TEST(PasswordPrompt, AnswersWithWhatWasTypedAndHowTheDialogClosed) {
    const std::vector<PromptCase> cases = {
        {"OK", [](TFormPassword& d) { d.OkButton().click(); }, true},
        {"Enter in the first edit",
         [](TFormPassword& d) { QTest::keyClick(&d.PasswordEdit(), Qt::Key_Return); }, true},
        {"Enter in the second edit",
         [](TFormPassword& d) { QTest::keyClick(&d.ConfirmEdit(), Qt::Key_Return); }, true},
        {"Cancel", [](TFormPassword& d) { d.CancelButton().click(); }, false},
        {"Escape", [](TFormPassword& d) { QTest::keyClick(&d.PasswordEdit(), Qt::Key_Escape); }, false},
        {"close box", [](TFormPassword& d) { d.close(); }, false},
    };
    // A single prompt is asked once per case, so text left over from an earlier question would
    // show up in the next one.
    QtPasswordPrompt prompt(nullptr);
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as false and is set only inside the dialog's answer, so a dialog that never came
        // up fails the check as well.
        bool freshAndMasked = false;
        AnswerModal<TFormPassword>([&](TFormPassword& d) {
            // The dialog is looked at from inside, before anything is typed, because the test has
            // no access to it once Ask has returned.
            freshAndMasked = d.windowTitle() == "Password" && d.First().empty() && d.Second().empty();
            d.PasswordEdit().setText("new1");
            d.ConfirmEdit().setText("new2");
            // Both texts have four characters, so both edits must show four signs. The title and
            // emptiness results from before the typing are kept in the same flag.
            freshAndMasked = freshAndMasked && d.PasswordEdit().displayText() == "####" &&
                             d.ConfirmEdit().displayText() == "####";
            c.leave(d);
        });
        // Blocks until the queued answer has closed the dialog. The answer uses locals of this
        // loop by reference, which works because it runs within this call.
        const PasswordEntry entry = prompt.Ask();
        EXPECT_TRUE(freshAndMasked) << "each question gets a new, empty dialog with masked edits";
        EXPECT_EQ(entry.Accepted, c.accepted);
        // A cancelled dialog still hands over its texts, so the caller must look at Accepted
        // before using them.
        EXPECT_EQ(entry.First, "new1") << "what was typed first is kept, also when cancelled";
        EXPECT_EQ(entry.Second, "new2");
    }
}

// ---- Shares page --------------------------------------------------------------------------

class SharesPageTest : public testing::Test {
  protected:
    SharesPageTest() {
        // The arguments are name, path, type and computer. Type 0 is a folder, 1 a print queue and
        // 3 the IPC share that the page leaves out; without a computer the share belongs to the
        // local one.
        w.source.AddShare("IPC$", "", 3).remark = "IPC Service";
        w.source.AddShare("docs", "/srv/docs").remark = "Documents";
        w.source.AddShare("laser", "laser", 1).remark = "Laser printer";
        w.source.AddShare("data", "/data", 0, "\\\\PC2");
        // The computers are added in reverse, so the order "", \\PC2, \\PC3 on the page can only
        // come from its own sorting.
        w.h.AddComputer("\\\\PC3").Online = false;
        w.h.AddComputer("\\\\PC2");
        w.h.AddComputer();
        // The page is built from env, so its hooks can be put into env only afterwards. From here
        // on, changes to computers made through env reach the page.
        w.env.List = page.Hooks();
        page.SetLocalComputerText(kLocal);
        page.resize(640, 300);
        page.show();
        // An ASSERT returns from the function it is in, which a constructor does not allow, so
        // this one is an EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        // Comes last, when shares, computers, hooks and the local name are in place, since this is
        // where the page fills its lists.
        page.Enter();
    }
    // The page is destroyed before w. Emptying the hooks first keeps env from holding calls into a
    // page that no longer exists.
    ~SharesPageTest() override { w.env.List = {}; }

    void SelectServer(int row) { page.ServerList().setCurrentRow(row); }
    QPoint ShareRowCenter(int row) {
        QTreeWidget& list = page.ShareList();
        // Worked out anew for each use, because choosing another server fills the share list with
        // other rows.
        return list.visualItemRect(list.topLevelItem(row)).center();
    }

    World w;
    RecordingIcons icons;
    FakeItemProperties properties;
    TSharesPage page{w.env, icons, properties};
};

// Captions are the stored names, so the local computer gives "" here although its row on the
// screen shows kLocal.
std::vector<std::string> Captions(const TSharesPage& page) {
    std::vector<std::string> c;
    for (const ServerListRow& r : page.Rows())
        c.push_back(r.Caption);
    return c;
}

TEST_F(SharesPageTest, ServerRowsSortedWithMarksFirstRowListsItsShares) {
    EXPECT_THAT(Captions(page), testing::ElementsAre("", "\\\\PC2", "\\\\PC3"));
    ASSERT_EQ(page.ServerList().count(), 3);
    EXPECT_EQ(page.ServerList().item(0)->text(), kLocal) << "the local computer's row shows its name";
    EXPECT_EQ(page.ServerList().item(2)->text(), "\\\\PC3");
    EXPECT_EQ(page.Rows()[2].Overlay, image::kOverlayOffline);
    // Looks only for the two computer pictures and ignores order and extras, because the page may
    // ask for a picture more than once and also asks for those of shares.
    EXPECT_THAT(icons.asked, testing::IsSupersetOf({std::pair{image::kComputer, image::kOverlayOffline},
                                                    std::pair{image::kComputer, image::kOverlayNone}}));

    ASSERT_NE(page.SelectedServer(), nullptr);
    EXPECT_EQ(page.SelectedServer()->Caption, "");
    QTreeWidget& shares = page.ShareList();
    ASSERT_EQ(shares.topLevelItemCount(), 2) << "IPC$ is left out";
    // The columns are path, share name and remark. For a print queue the first column holds the
    // queue's name, as in the second row.
    EXPECT_EQ(shares.topLevelItem(0)->text(0), "/srv/docs");
    EXPECT_EQ(shares.topLevelItem(0)->text(1), "docs");
    EXPECT_EQ(shares.topLevelItem(0)->text(2), "Documents");
    EXPECT_EQ(shares.topLevelItem(1)->text(0), "laser");
    EXPECT_EQ(page.Shares()[1].Image, image::kPrintShare);
    EXPECT_EQ(shares.headerItem()->text(0), "Shared Folder");
    EXPECT_EQ(shares.columnWidth(0), 150);
    EXPECT_EQ(shares.columnWidth(1), 125);

    SelectServer(1);
    ASSERT_EQ(shares.topLevelItemCount(), 1);
    EXPECT_EQ(shares.topLevelItem(0)->text(0), "/data");
    SelectServer(2);
    EXPECT_EQ(shares.topLevelItemCount(), 0) << "an off-line computer lists no shares";
}

TEST_F(SharesPageTest, ALongPathWidensItsColumnToShowItWhole) {
    const std::string longPath = "/srv/" + std::string(60, 'x');
    w.source.AddShare("long", longPath);
    // A share added to the source does not appear by itself. Choosing another server and coming
    // back makes the page read the list again.
    SelectServer(1);
    SelectServer(0);
    QTreeWidget& shares = page.ShareList();
    ASSERT_EQ(shares.topLevelItemCount(), 3);
    // The column must be wider than the bare text, since a cell needs room for more than its
    // letters. The path has 65 characters, too many for the designed 150 pixels.
    EXPECT_GT(shares.columnWidth(0),
              shares.fontMetrics().horizontalAdvance(QString::fromStdString(longPath)));
    EXPECT_EQ(shares.columnWidth(1), 125) << "short names keep the designed width";
}

TEST_F(SharesPageTest, MarkingTheSelectedRowOfflineEmptiesItsShares) {
    SelectServer(1);
    ASSERT_EQ(page.ShareList().topLevelItemCount(), 1);
    // The Mark hook is handed over with the call, and through it the page learns of the change. It
    // has to redraw the row and, as that row is selected, empty the share list too.
    SetServerOnline(*FindServerNode(w.h.model.ServerList, "\\\\PC2"), false, w.h.box, page.Hooks().Mark);
    EXPECT_EQ(page.Rows()[1].Overlay, image::kOverlayOffline);
    EXPECT_EQ(page.ShareList().topLevelItemCount(), 0);
}

TEST_F(SharesPageTest, ServerPopupOnlyWhileARowIsSelected) {
    QListWidget& list = page.ServerList();
    const QPoint belowRows(10, list.viewport()->height() - 5);
    const QPoint firstRow = list.visualItemRect(list.item(0)).center();

    // SelectedServer goes by the selection, not by the current row, so clearing the selection is
    // enough to leave no server chosen.
    list.clearSelection();
    ASSERT_EQ(page.SelectedServer(), nullptr);
    RightClick(list, belowRows);
    EXPECT_EQ(TakeOpenPopup(), nullptr) << "no row selected: no popup";

    // The press itself selects the row before the context menu event arrives, so this one right
    // click is enough to get the popup.
    RightClick(list, firstRow);
    ASSERT_NE(page.SelectedServer(), nullptr);
    QMenu* popup = TakeOpenPopup();
    ASSERT_EQ(popup, &page.ServerPopup());
    EXPECT_THAT(ActionTexts(*popup), testing::ElementsAre("&Connect to server", "&Delete server"));
    EXPECT_EQ(page.DeleteAction().shortcut(), QKeySequence(QKeySequence::Delete));
}

TEST_F(SharesPageTest, ConnectAndDeleteActOnTheSelectedComputer) {
    SelectServer(2);  // \\PC3, off line
    page.ConnectAction().trigger();
    // The fake connection answers kOk, so the computer goes on line. The hook then removes the
    // off-line mark from its row without a new Enter.
    EXPECT_TRUE(FindServerNode(w.h.model.ServerList, "\\\\PC3")->Online);
    ASSERT_FALSE(w.admin.calls.empty());
    EXPECT_EQ(w.admin.calls.back().first, "\\\\PC3");
    EXPECT_EQ(page.Rows()[2].Overlay, image::kOverlayNone);

    SelectServer(1);  // \\PC2
    // The key press goes to the list, which needs the focus for the Delete action's shortcut to
    // fire.
    page.ServerList().setFocus();
    QTest::keyClick(&page.ServerList(), Qt::Key_Delete);
    // The order of the model's list does not matter here, so any order passes. The page's own rows
    // must stay sorted.
    EXPECT_THAT(w.Names(), testing::UnorderedElementsAre("", "\\\\PC3"));
    EXPECT_THAT(Captions(page), testing::ElementsAre("", "\\\\PC3"));

    page.ServerList().clearSelection();
    // Triggering the action directly skips the popup's own rule, so the action itself has to cope
    // with an empty selection.
    page.DeleteAction().trigger();
    EXPECT_EQ(w.Names().size(), 2u) << "nothing selected, nothing deleted";
}

struct SharesPopupCase {
    const char* what;
    int server;  // server-list row
    int share;   // share row under the right press; -1: empty space
    bool popup;
    bool enabled;      // "&Share properties"
    std::string path;  // what the properties were asked for; "" none
};

TEST_F(SharesPageTest, SharesPopupRules) {
    // A local folder is passed on with a slash at its end, so /srv/docs becomes "/srv/docs/",
    // while a print queue keeps its plain name. For another computer's folder the popup still
    // opens, but with its entry disabled.
    const std::vector<SharesPopupCase> cases = {
        {"local folder", 0, 0, true, true, "/srv/docs/"},
        {"local print queue", 0, 1, true, true, "laser"},
        {"other computer's folder", 1, 0, true, false, ""},
        {"empty space", 0, -1, false, false, ""},
    };
    for (const SharesPopupCase& c : cases) {
        SCOPED_TRACE(c.what);
        SelectServer(c.server);
        properties.shown.clear();
        QTreeWidget& list = page.ShareList();
        // A share already selected: only where the right press lands counts.
        list.setCurrentItem(list.topLevelItem(0));
        const QPoint at = c.share >= 0 ? ShareRowCenter(c.share) : QPoint(10, list.viewport()->height() - 5);
        RightClick(list, at);
        QMenu* popup = TakeOpenPopup();
        if (!c.popup) {
            EXPECT_EQ(popup, nullptr);
            continue;
        }
        ASSERT_EQ(popup, &page.SharesPopup());
        ASSERT_NE(page.SelectedShare(), nullptr) << "the right press selected the row";
        // Compares addresses, so the selected share must be the very element of Shares() at the
        // pressed row, not just one with equal contents.
        EXPECT_EQ(page.SelectedShare(), &page.Shares()[static_cast<std::size_t>(c.share)]);
        EXPECT_THAT(ActionTexts(*popup), testing::ElementsAre("&Share properties"));
        EXPECT_EQ(page.PropertiesAction().isEnabled(), c.enabled);
        // Alt+Enter on the list: the action's own shortcut.
        list.setFocus();
        // A disabled action ignores its shortcut, so for another computer's folder this key press
        // must leave the record empty.
        QTest::keyClick(&list, Qt::Key_Return, Qt::AltModifier);
        EXPECT_EQ(properties.shown,
                  c.path.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.path});
    }
}

TEST_F(SharesPageTest, LeftPressesLeaveTheSharesPopupAsItWas) {
    QTreeWidget& list = page.ShareList();
    // The page remembers where the last right press landed. This one hits empty space and so turns
    // the popup off; the left click that follows selects a row but must not turn it on again.
    RightClick(list, QPoint(10, list.viewport()->height() - 5));
    ASSERT_EQ(TakeOpenPopup(), nullptr);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, ShareRowCenter(0));
    const QPoint at = ShareRowCenter(0);
    // A context menu event from the keyboard has no mouse press before it, so the page can judge
    // it only by the right press it remembers.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &menu);
    EXPECT_EQ(TakeOpenPopup(), nullptr) << "only a right press over a row offers the popup";
}

// ---- Item properties over D-Bus -----------------------------------------------------------

// The file manager's side of the call.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    QStringList uris;
    QString startupId;
  public slots:
    // The object is registered with its scriptable slots only, so this mark is what makes the
    // method reachable over the bus. The class info above gives the interface name that callers
    // use.
    Q_SCRIPTABLE void ShowItemProperties(const QStringList& u, const QString& id) {
        uris = u;
        startupId = id;
        // Sent after both values are stored, so a test that has waited for this signal can read
        // them at once.
        emit Called();
    }
  signals:
    void Called();
};

// A private message bus of the test's own, without service activation, so no real file
// manager is ever started.
class PrivateBusTest : public testing::Test {
  protected:
    // Done here and not in a constructor, because skipping and ASSERT both return from the
    // function they are in.
    void SetUp() override {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath("bus.conf");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Without the eavesdrop rules this daemon withholds the answer to Hello (measured).
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(dir.path())
                       .toUtf8());
        // Closing writes out what is still buffered, so the daemon started next reads the whole
        // configuration.
        file.close();
        // With --nofork the daemon stays the process started here, so TearDown can stop it. It
        // prints its address on standard output, where the test reads it.
        daemon.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        // The line ends in a line break, which would otherwise become part of the address.
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        // Qt keeps named connections for the whole process. Left in place, the name "app" would
        // give the next test its old connection, to a daemon that is gone.
        for (const char* name : {"fm", "app"})
            QDBusConnection::disconnectFromBus(name);
        // This also runs after a skipped SetUp, when no daemon was started. The wait after kill
        // lets the process end before its QProcess object is destroyed.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }
    QDBusConnection Connect(const char* name) { return QDBusConnection::connectToBus(address, name); }

    // Until the busy cursor is gone; bounded.
    static bool CursorRestored() {
        // At most 1000 waits of 10 ms, so about 10 seconds. Each wait runs the event loop, without
        // which the reply that takes the cursor away could not arrive.
        for (int i = 0; i < 1000 && QGuiApplication::overrideCursor(); ++i)
            QTest::qWait(10);
        return QGuiApplication::overrideCursor() == nullptr;
    }

    // Declared before the daemon and so removed after it, since the folder holds the daemon's
    // socket and configuration.
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
};

TEST_F(PrivateBusTest, CallsTheFileManagerWithTheFileUri) {
    QDBusConnection fm = Connect("fm");
    ASSERT_TRUE(fm.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(
        fm.registerObject(DbusItemProperties::kPath, &manager, QDBusConnection::ExportScriptableSlots));
    // The name is taken after the object is registered, so a caller that finds the service also
    // finds the object.
    ASSERT_TRUE(fm.registerService(DbusItemProperties::kService));

    DbusItemProperties properties(Connect("app"));
    QSignalSpy called(&manager, &FakeFileManager::Called);
    properties.ShowItemProperties("/srv/my docs/");
    // Caller and fake file manager share this thread, so the call is delivered only while the
    // event loop runs here.
    ASSERT_TRUE(called.wait(10000));
    // The path becomes a file URI with the space written as %20. The slash at the end is kept.
    EXPECT_EQ(manager.uris, QStringList{"file:///srv/my%20docs/"});
    EXPECT_EQ(manager.startupId, DbusItemProperties::StartupId());
    EXPECT_TRUE(CursorRestored());
}

TEST_F(PrivateBusTest, NoFileManagerOrNoBusIsToldWithTheFixAndNoPathIsSilent) {
    std::vector<std::string> told;
    const auto tell = [&told](const std::string& why) { told.push_back(why); };
    DbusItemProperties properties(Connect("app"), tell);
    properties.ShowItemProperties("/srv/docs/");  // nobody owns the name: an error reply
    // The busy cursor stays until the error reply has come in, so waiting for it also makes sure
    // that the message has been told before it is counted.
    EXPECT_TRUE(CursorRestored());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              DbusItemProperties::FailureText("/srv/docs/", "org.freedesktop.DBus.Error.ServiceUnknown", ""));
    EXPECT_THAT(told[0], testing::HasSubstr("no file manager offers its properties sheet over D-Bus"));
    // Without a leading slash there is nothing to ask for: no call is made, the cursor is not
    // changed and the count of messages stays at 1.
    properties.ShowItemProperties("laser");  // a print queue's name is not a file
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(told.size(), 1u);

    // No socket exists at this path, so the connection is never made. The failure has to be told
    // within the call itself, because no event loop runs before the count is checked.
    DbusItemProperties disconnected(
        QDBusConnection::connectToBus(QString("unix:path=%1/none").arg(dir.path()), "none"), tell);
    disconnected.ShowItemProperties("/srv/docs/");
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_THAT(told[1], testing::HasSubstr("there is no session bus"));
    // TearDown closes only "fm" and "app", so this third connection is dropped here.
    QDBusConnection::disconnectFromBus("none");

    // Another error answer is named as it came.
    EXPECT_EQ(DbusItemProperties::FailureText("/d", "org.example.Failed", "disk on fire"),
              "The file manager did not show the properties of /d (org.example.Failed: disk on fire).");
}

}  // namespace
}  // namespace vantry::test

#include "dialogs_test.moc"
