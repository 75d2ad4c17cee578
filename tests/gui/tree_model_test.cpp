// The Qt layers over the core: the item model over a node tree, time stamps as Qt dates, and the
// message boxes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/NodeTree.h"
#include "core/Server.h"  // completes the node objects the tree holds
#include "gui/DbusNotifier.h"
#include "gui/MainLog.h"
#include "gui/QtMainView.h"
#include "gui/QtMessageBox.h"
#include "gui/TreeModel.h"
#include "platform/Clock.h"

namespace vantry::test {
namespace {

// Records which picture the model asked for.
class RecordingIcons final : public NodeIcons {
  public:
    QIcon Icon(int image, int overlay) const override {
        // Icon() is const in the interface, so the record lives in a mutable member. Calls are
        // kept in the order they come, duplicates included, which lets a test check both the
        // sequence and the number of requests.
        asked.emplace_back(image, overlay);
        // A filled pixmap is needed here: an icon built from a null pixmap would itself be null,
        // and the test that checks the decoration for a non-null icon would fail.
        QPixmap pixmap(4, 4);
        pixmap.fill(Qt::black);
        return QIcon(pixmap);
    }
    mutable std::vector<std::pair<int, int>> asked;
};

// The model's rows, texts and parents match the tree's nodes, at every level.
void ExpectMirrors(const TreeModel& model, const std::vector<std::unique_ptr<TreeNode>>& nodes,
                   const QModelIndex& parent) {
    // ASSERT in a helper leaves just this call, not the calling test. It still has to come first:
    // with more rows than nodes, the loop below would index past the end of the vector.
    ASSERT_EQ(model.rowCount(parent), static_cast<int>(nodes.size()));
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex i = model.index(row, 0, parent);
        const TreeNode* node = nodes[static_cast<std::size_t>(row)].get();
        EXPECT_EQ(model.NodeAt(i), node);
        // For the roots, the expected parent is the invalid index the tests pass in as {}. In the
        // recursion it is the index of the node one level up.
        EXPECT_EQ(model.parent(i), parent);
        EXPECT_EQ(model.IndexOf(node), i);
        // A nameless root is skipped because the model may show the local computer's text in its
        // place. A nameless node further down is still compared.
        if (node->Level() > 0 || !node->Text().empty()) {
            // This comparison holds for names without control characters. The model escapes those,
            // so its text would differ from the node's own; the escaping has a test of its own.
            EXPECT_EQ(model.data(i).toString().toStdString(), node->Text());
        }
        ExpectMirrors(model, node->Children(), i);
    }
}

// The order of the members matters. They are destroyed from the bottom up, so the tester goes
// before the model it watches, and the model before the tree and icons it was built on.
class TreeModelTest : public testing::Test {
  protected:
    NodeTree tree{true};
    RecordingIcons icons;
    std::unique_ptr<TreeModel> model = std::make_unique<TreeModel>(tree, icons);
    // Aborts the test program on the first broken promise of the model protocol.
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TreeModelTest, RowsFollowAddsAndDeletesAtEveryLevel) {
    // The spies are attached before the first add, so the count checked below takes in the roots
    // as well: two computers, three nodes directly below them as users, and docs with its two
    // files make 8.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);

    TreeNode& pc1 = tree.AddRoot("PC1", nullptr);
    TreeNode& pc2 = tree.AddRoot("PC2", nullptr);
    TreeNode& alice = tree.AddChild(pc1, "alice", nullptr);
    TreeNode& bob = tree.AddChild(pc1, "bob", nullptr);
    TreeNode& docs = tree.AddChild(bob, "docs", nullptr);
    tree.AddChild(docs, "/srv/docs/a.txt", nullptr);
    tree.AddChild(docs, "/srv/docs/b.txt", nullptr);
    tree.AddChild(pc2, "carol", nullptr);
    ExpectMirrors(*model, tree.Roots(), {});

    // A nested add is announced under its own parent, as the last row.
    ASSERT_EQ(inserted.count(), 8);
    // The fourth add is bob. Alice already holds row 0 under PC1, so the signal's first and last
    // row are both 1.
    const QList<QVariant> fourth = inserted.at(3);
    EXPECT_EQ(fourth.at(0).value<QModelIndex>(), model->IndexOf(&pc1));
    EXPECT_EQ(fourth.at(1).toInt(), 1);
    EXPECT_EQ(fourth.at(2).toInt(), 1);

    // A middle child with its subtree: the rows after it move up, the removed nodes are forgotten.
    tree.Delete(alice);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<QModelIndex>(), model->IndexOf(&pc1));
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    // Bob was in row 1. With alice's row 0 gone, his index has to be worked out anew and not
    // remembered from when he was added.
    EXPECT_EQ(model->IndexOf(&bob).row(), 0);
    ExpectMirrors(*model, tree.Roots(), {});

    // This takes bob, docs and both files along, so the references to them must not be used from
    // here on. PC2 moves from row 1 to row 0 among the roots.
    tree.Delete(pc1);
    EXPECT_FALSE(model->IndexOf(&pc2).parent().isValid());
    EXPECT_EQ(model->IndexOf(&pc2).row(), 0);
    ExpectMirrors(*model, tree.Roots(), {});

    tree.Clear();
    EXPECT_EQ(model->rowCount(), 0);
    // Adding to the emptied tree shows that the model survives Clear() as a listener and counts
    // its rows from 0 again.
    tree.AddChild(tree.AddRoot("PC3", nullptr), "dave", nullptr);
    ExpectMirrors(*model, tree.Roots(), {});
}

TEST(TreeModelAttachTest, MirrorsATreeThatAlreadyHasNodes) {
    NodeTree tree(false);
    TreeNode& pc = tree.AddRoot("PC1", nullptr);
    TreeNode& user = tree.AddChild(pc, "alice", nullptr);
    tree.AddChild(user, "docs", nullptr);
    // The node is expanded before any model exists, so no notification can tell the model about
    // it. ExpandedRole has to come from the node's own state.
    tree.SetExpanded(pc, true);
    RecordingIcons icons;
    TreeModel model(tree, icons);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ExpectMirrors(model, tree.Roots(), {});
    EXPECT_TRUE(model.data(model.IndexOf(&pc), TreeModel::ExpandedRole).toBool());
    EXPECT_FALSE(model.data(model.IndexOf(&user), TreeModel::ExpandedRole).toBool());

    // Still listening: the next node shows up too.
    tree.AddChild(pc, "bob", nullptr);
    ExpectMirrors(model, tree.Roots(), {});
}

TEST_F(TreeModelTest, ControlCharactersOfANameAreShownEscaped) {
    TreeNode& pc = tree.AddRoot("\\\\PC1", nullptr);
    // The hex escape ends at the bracket because that is not a hex digit, so the name holds the
    // single byte 0x1b followed by "[2J". The expected text spells that byte out as four visible
    // characters.
    tree.AddChild(pc, "10.0.0.2\n<12:00:00> forged line\x1b[2J", nullptr);
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(model->data(root).toString().toStdString(), "\\\\PC1") << "a backslash stays itself";
    EXPECT_EQ(model->data(model->index(0, 0, root)).toString().toStdString(),
              "10.0.0.2\\n<12:00:00> forged line\\x1b[2J");
}

TEST(MainLogTest, ALineFeedInANameCannotStartALineOfItsOwn) {
    QPlainTextEdit edit;
    FakeClock clock;
    // The formatter returns a fixed text whatever the stamp, so the expected prefix does not
    // depend on the clock or on a time zone.
    MainLog log(edit, clock, [](TimeStamp) { return std::string("12:00:00"); });
    log.Line("New user 10.0.0.2\n<12:00:01> Disconnected everybody\r");
    const QStringList lines = log.Lines();
    // One call must give one line. This is an ASSERT because front() on an empty list would be
    // undefined.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().toStdString(),
              "<12:00:00> New user 10.0.0.2\\n<12:00:01> Disconnected everybody\\r");
}

TEST_F(TreeModelTest, ChangesAreReportedAtTheNodesOwnIndex) {
    struct Case {
        const char* name;
        std::function<void(NodeTree&, TreeNode&)> change;
        bool expansionSignal;
    };
    const Case cases[] = {
        {"image", [](NodeTree& t, TreeNode& n) { t.SetImage(n, image::kPrintShare); }, false},
        {"overlay", [](NodeTree& t, TreeNode& n) { t.SetOverlay(n, image::kOverlayOffline); }, false},
        {"expand", [](NodeTree& t, TreeNode& n) { t.SetExpanded(n, true); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear() destroys the nodes of the previous case, hence the fresh references below. It
        // runs before the spies are made, so neither these removals nor the adds count as changes.
        tree.Clear();
        TreeNode& pc = tree.AddRoot("PC1", nullptr);
        tree.AddChild(pc, "alice", nullptr);
        // Bob sits in row 1 and has a child, so a signal sent for the first row, for the parent or
        // for the child would not match his index.
        TreeNode& bob = tree.AddChild(pc, "bob", nullptr);
        tree.AddChild(bob, "docs", nullptr);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy expanded(model.get(), &TreeModel::ExpandedChanged);

        c.change(tree, bob);

        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model->IndexOf(&bob));
        EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), model->IndexOf(&bob));
        // Expansion is reported twice over, by dataChanged like the other changes and by its own
        // signal. An image or overlay change must leave the latter silent.
        ASSERT_EQ(expanded.count(), c.expansionSignal ? 1 : 0);
        if (c.expansionSignal) {
            EXPECT_EQ(expanded.at(0).at(0).value<QModelIndex>(), model->IndexOf(&bob));
            EXPECT_TRUE(expanded.at(0).at(1).toBool());
        }
    }
}

TEST_F(TreeModelTest, PictureComesFromTheNodesImageAndOverlay) {
    TreeNode& pc = tree.AddRoot("PC1", nullptr);
    TreeNode& share = tree.AddChild(tree.AddChild(pc, "alice", nullptr), "printer", nullptr);
    tree.SetImage(share, image::kPrintShare);
    tree.SetOverlay(pc, image::kOverlayOffline);

    // Requests made while the tree was being built, for instance by the fixture's tester, are
    // dropped here, so the list below holds just the two calls that follow.
    icons.asked.clear();
    EXPECT_FALSE(model->data(model->IndexOf(&share), Qt::DecorationRole).value<QIcon>().isNull());
    model->data(model->IndexOf(&pc), Qt::DecorationRole);
    // One request per call, in call order. Neither the share's overlay nor the computer's image
    // was set above, so kOverlayNone and kComputer are what the tree gives new nodes at these
    // places.
    EXPECT_THAT(icons.asked, testing::ElementsAre(std::pair(image::kPrintShare, image::kOverlayNone),
                                                  std::pair(image::kComputer, image::kOverlayOffline)));
}

TEST_F(TreeModelTest, SelectionIsReportedAndClearedWhenTheNodeGoes) {
    TreeNode& pc = tree.AddRoot("PC1", nullptr);
    TreeNode& alice = tree.AddChild(pc, "alice", nullptr);
    QSignalSpy selected(model.get(), &TreeModel::SelectedChanged);

    tree.Select(&alice);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<QModelIndex>(), model->index(0, 0, model->IndexOf(&pc)));
    // Nobody calls Select() again. The deletion itself has to produce the second signal, and the
    // selection becomes empty instead of moving to the parent.
    tree.Delete(alice);

    ASSERT_EQ(selected.count(), 2);
    EXPECT_FALSE(selected.at(1).at(0).value<QModelIndex>().isValid());
}

TEST_F(TreeModelTest, UnnamedComputerShowsTheLocalComputerText) {
    TreeNode& local = tree.AddRoot("", nullptr);
    TreeNode& named = tree.AddRoot("PC2", nullptr);
    // This user has no name either, but is not a root. It guards against the replacement text
    // being given to nameless nodes at other levels.
    TreeNode& unnamedUser = tree.AddChild(local, "", nullptr);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    model->SetLocalComputerText("HOST");

    EXPECT_EQ(model->data(model->IndexOf(&local)).toString(), "HOST");
    EXPECT_EQ(model->data(model->IndexOf(&named)).toString(), "PC2");
    EXPECT_EQ(model->data(model->IndexOf(&unnamedUser)).toString(), "");
    // Exactly one signal: PC2 and the nameless user keep their text, so their rows need no
    // repaint.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model->IndexOf(&local));
}

TEST(TreeModelLifetimeTest, AGoneModelNoLongerListens) {
    NodeTree tree(true);
    RecordingIcons icons;
    TreeNode& pc = tree.AddRoot("PC1", nullptr);
    { TreeModel model(tree, icons); }
    // With a listener left behind these would call into freed memory (the sanitizer build sees it).
    TreeNode& user = tree.AddChild(pc, "alice", nullptr);
    // Adding, changing a picture, selecting and deleting are different notifications, so each is
    // triggered once after the model has gone.
    tree.SetImage(user, image::kUser);
    tree.Select(&user);
    tree.Delete(pc);
    // Deleting the computer takes its user along, which leaves no node at all.
    EXPECT_EQ(tree.NodeCount(), 0u);
}

TEST(DrawnNodeIconsTest, EveryImageHasAPictureAndOfflineDiffers) {
    DrawnNodeIcons icons;
    // The loop relies on the image constants from kComputer to kFile being consecutive numbers. A
    // gap between them would show up here as a null picture.
    for (int image = image::kComputer; image <= image::kFile; ++image) {
        SCOPED_TRACE(image);
        // The icons are rendered and turned into QImage because that type compares pixel by pixel,
        // while QPixmap has no such comparison.
        const QImage plain = icons.Icon(image, image::kOverlayNone).pixmap(16).toImage();
        const QImage offline = icons.Icon(image, image::kOverlayOffline).pixmap(16).toImage();
        EXPECT_FALSE(plain.isNull());
        EXPECT_NE(plain, offline);
    }
    // A number without a picture yields a null icon, so a caller can pass an unknown or negative
    // image and test the result.
    EXPECT_TRUE(icons.Icon(5, image::kOverlayNone).isNull());
    EXPECT_TRUE(icons.Icon(-1, image::kOverlayNone).isNull());
}

// A stamp counts days from 30 December 1899, with the time of day as the fraction. The day is the
// floor, not the truncated value: -0.25 is day -1 plus 0.75, hence 29 December at 18:00. The stamp
// 46000.9999999999 lies about 9 microseconds before midnight, so rounding has to carry over into
// the date.
TEST(ToDateTimeTest, SplitsDaysAndTimeOfDay) {
    struct Case {
        TimeStamp stamp;
        QDateTime expected;
    };
    const Case cases[] = {
        {0, QDateTime(QDate(1899, 12, 30), QTime(0, 0))},
        {46000.5, QDateTime(QDate(2025, 12, 9), QTime(12, 0))},
        // A second's worth of rounding error must not drop the second.
        {46000.5 + kSecond, QDateTime(QDate(2025, 12, 9), QTime(12, 0, 1))},
        {46000.5 + 59 * kSecond, QDateTime(QDate(2025, 12, 9), QTime(12, 0, 59))},
        // A hair before midnight is the next day, not a time of 24:00.
        {46000.9999999999, QDateTime(QDate(2025, 12, 10), QTime(0, 0))},
        {-0.25, QDateTime(QDate(1899, 12, 29), QTime(18, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(ToDateTime(c.stamp), c.expected);
    }
}

// Answers every modal message box that comes up with the button given, and remembers each.
class BoxAnswerer {
  public:
    // A modal box blocks its caller but runs an event loop of its own, and in that loop the timer
    // fires. The answerer must therefore exist before Show() is called. The lambda holds this, so
    // the object has to stay where it is; the QTimer member already rules out copying it.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            // With no modal window, or one of another kind, the cast gives null and the timer
            // simply tries again at its next tick.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // The box is recorded before it is answered, since the click or the rejection closes
            // it.
            seen.push_back({box->icon(), box->text(), box->standardButtons()});
            // button() gives null when the box lacks the wanted button. Asking for Cancel on a
            // Yes/No question therefore ends in reject(), which stands in for the Escape key.
            if (QAbstractButton* button = box->button(answer_)) {
                button->click();
            } else {
                box->reject();
            }
        });
        poll_.start(5);
    }
    struct Seen {
        QMessageBox::Icon icon;
        QString text;
        QMessageBox::StandardButtons buttons;
    };
    std::vector<Seen> seen;

  private:
    QMessageBox::StandardButton answer_;
    // Destroying the timer stops the polling, so an answerer that has gone out of scope cannot
    // press buttons in a later box.
    QTimer poll_;
};

TEST(QtMessageBoxTest, KindsMapToIconsButtonsAndAnswers) {
    struct Case {
        BoxKind kind;
        QMessageBox::StandardButton press;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        BoxAnswer answer;
    };
    const Case cases[] = {
        {BoxKind::Information, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxKind::Error, QMessageBox::Ok, QMessageBox::Critical, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxKind::Warning, QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, BoxAnswer::Ok},
        {BoxKind::Question, QMessageBox::Yes, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         BoxAnswer::Yes},
        {BoxKind::Question, QMessageBox::No, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         BoxAnswer::No},
        // Closed with Escape (no such button here: the box is rejected).
        {BoxKind::Question, QMessageBox::Cancel, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         BoxAnswer::No},
    };
    QtMessageBox boxes(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // A new answerer for each case starts with an empty record and its own button. It is gone
        // again before the next case begins.
        BoxAnswerer answerer(c.press);
        EXPECT_EQ(boxes.Show(c.kind, "Grüße from the test"), c.answer);
        // One entry proves that the box closed at the first answer and that no second one
        // followed. It also guards the index 0 below.
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].icon, c.icon);
        EXPECT_EQ(answerer.seen[0].buttons, c.buttons);
        // The text goes in as UTF-8 bytes. Read as Latin-1, the two letters outside ASCII would
        // each turn into two characters and the comparison would fail.
        EXPECT_EQ(answerer.seen[0].text, QString::fromUtf8("Grüße from the test"));
    }
}

TEST(QtMessageBoxTest, TheAnswerVariableAnswersWithoutABox) {
    struct Case {
        const char* value;
        BoxKind kind;
        BoxAnswer answer;
    };
    // A kind with nothing but an OK button answers Ok even when the variable says "yes". For a
    // question the value decides, and letter case does not matter.
    const Case cases[] = {
        {"ok", BoxKind::Information, BoxAnswer::Ok}, {"yes", BoxKind::Error, BoxAnswer::Ok},
        {"yes", BoxKind::Question, BoxAnswer::Yes},  {"YES", BoxKind::Question, BoxAnswer::Yes},
        {"no", BoxKind::Question, BoxAnswer::No},    {"", BoxKind::Question, BoxAnswer::No},
    };
    QtMessageBox boxes(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The box object was made before the variable was set, and the value changes from case to
        // case, so it has to be read when Show() runs and not in the constructor.
        qputenv(kAnswerBoxesVariable, c.value);
        // Would click the opposite of what is expected, had a box come up.
        BoxAnswerer answerer(c.answer == BoxAnswer::Yes ? QMessageBox::No : QMessageBox::Yes);
        EXPECT_EQ(boxes.Show(c.kind, "Instance already running!"), c.answer);
        EXPECT_TRUE(answerer.seen.empty());
    }
    // The environment belongs to the whole process, so a value left behind would answer the boxes
    // of later tests too. The loop uses EXPECT and no ASSERT, so this line is reached even when a
    // case fails.
    qunsetenv(kAnswerBoxesVariable);
}

TEST(QtMessageBoxTest, BoxesCarryTheApplicationTitle) {
    std::string appTitle = "Vantry";
    QString title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The title is taken before the click because the box is closing afterwards. The same
            // timer serves both boxes of this test.
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(5);
    // The object gets the address of the title and looks it up when a box is shown. The string
    // must therefore outlive it, and a later change to it shows in the next box.
    QtMessageBox boxes(nullptr, &appTitle);
    appTitle = "Vantry v2.5 - 2 share connection(s)";  // a tick changed it after the box was made
    boxes.Show(BoxKind::Information, "text");
    EXPECT_EQ(title, "Vantry v2.5 - 2 share connection(s)");
    // Before the window is there, boxes carry the program's name.
    QtMessageBox(nullptr).Show(BoxKind::Information, "text");
    EXPECT_EQ(title, "Vantry");
}

// A former tree of two users on one computer, each with a share and a file, with the columns and
// the view's proxy over it.
class TreeColumnsTest : public testing::Test {
  protected:
    // The values are picked so that the orders differ: alice comes first in the tree, but bob has
    // the lower address and the earlier enter time. The objects made with new are handed over with
    // their nodes and are not deleted here.
    TreeColumnsTest() {
        TreeNode& pc = tree.AddRoot("PC1", nullptr);
        alice = &tree.AddChild(pc, "WS-A", User("WS-A", "alice", "10.0.0.9", 1.25, 1.5));
        // The share's folder is a prefix of its file's path, so the name column can drop it:
        // "/srv/docs/plans/q1.ods" becomes "plans/q1.ods". The file under pub lies below no such
        // folder and keeps its full path.
        TreeNode& docs = tree.AddChild(*alice, "docs", Share("docs", "/srv/docs", 1.25));
        tree.AddChild(docs, "/srv/docs/plans/q1.ods", new TFile("/srv/docs/plans/q1.ods", false, 1.3));
        bob = &tree.AddChild(pc, "WS-B", User("WS-B", "bob", "10.0.0.2", 1.0, 0));
        TreeNode& pub = tree.AddChild(*bob, "pub", Share("pub", "", 1.0));
        tree.AddChild(pub, "/elsewhere/notes.txt", new TFile("/elsewhere/notes.txt", false, 1.1));
        for (TreeNode* n : {&pc, alice, &docs, bob, &pub})
            tree.SetExpanded(*n, true);
    }
    TUser* User(const std::string& key, const std::string& account, const std::string& ip, double enter,
                double exit) {
        auto* user = new TUser("PC1", key, account, false, enter, nullptr);
        user->IP = ip;
        user->ExitTime = exit;
        // An exit time of 0 stands for a connection that is still open. Such a user carries
        // LoggedOff here, yet the table of cells expects "Open" or "Logged on", so the status
        // column cannot go by ExitStatus alone.
        user->ExitStatus = exit != 0 ? ConnectionStatus::Kicked : ConnectionStatus::LoggedOff;
        return user;
    }
    static TShare* Share(const std::string& name, const std::string& folder, double enter) {
        auto* share = new TShare(name, false, enter);
        share->Folder = folder;
        return share;
    }
    // The time is fixed at 2.0 and a date is printed as its bare number, so the expected cells
    // depend neither on the real clock nor on locale or time zone.
    static TreeColumns Columns(bool former) {
        TreeColumns c;
        c.Former = former;
        c.Now = [] { return 2.0; };
        c.DateTime = [](double t) { return QString::number(t); };
        return c;
    }
    // Walks down one row number per level. The wanted column applies to the last step alone,
    // because children hang below column 0: {0, 1} with kStatus goes to the computer's first cell,
    // then to the status cell of its second user.
    QString Text(const QAbstractItemModel& m, std::vector<int> rows, int column, int role = Qt::DisplayRole) {
        QModelIndex i;
        for (std::size_t k = 0; k < rows.size(); ++k)
            i = m.index(rows[k], k + 1 == rows.size() ? column : 0, i);
        return m.data(i, role).toString();
    }

    NodeTree tree{true};
    RecordingIcons icons;
    TreeNode* alice = nullptr;
    TreeNode* bob = nullptr;
};

TEST_F(TreeColumnsTest, ColumnsBesideTheNameAndFilesBelowTheirShare) {
    TreeModel former(tree, icons, Columns(true));
    QAbstractItemModelTester tester{&former, QAbstractItemModelTester::FailureReportingMode::Fatal};
    ASSERT_EQ(former.columnCount(), TreeModel::kColumns);
    QStringList headings;
    for (int c = 0; c < TreeModel::kColumns; ++c)
        headings << former.headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings.join('|'), "Name|Account|Address|Enter time|Exit time|Status");
    // Both models hang on the same tree at the same time, so each cell below is checked in the
    // former and the current reading of identical data.
    TreeModel current(tree, icons, Columns(false));
    EXPECT_EQ(current.headerData(TreeModel::kExitOrIdle, Qt::Horizontal).toString(), "Idle time");

    const struct {
        std::vector<int> rows;
        int column;
        const char* former;
        const char* current;
    } cells[] = {
        {{0}, TreeModel::kAccount, "", ""},
        {{0, 0}, TreeModel::kName, "WS-A", "WS-A"},
        {{0, 0}, TreeModel::kAccount, "alice", "alice"},
        {{0, 0}, TreeModel::kAddress, "10.0.0.9", "10.0.0.9"},
        {{0, 0}, TreeModel::kEnter, "1.25", "1.25"},
        {{0, 0}, TreeModel::kExitOrIdle, "1.5", "18:00:00"},  // idle since 1.25, now 2.0
        {{0, 0}, TreeModel::kStatus, "Kicked", "Kicked"},
        {{0, 1}, TreeModel::kExitOrIdle, "?", "00:00:00"},  // a whole day: the days are dropped
        {{0, 1}, TreeModel::kStatus, "Open", "Logged on"},
        {{0, 0, 0}, TreeModel::kAccount, "", ""},
        {{0, 0, 0, 0}, TreeModel::kName, "plans/q1.ods", "plans/q1.ods"},
        {{0, 1, 0, 0}, TreeModel::kName, "/elsewhere/notes.txt", "/elsewhere/notes.txt"},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(testing::PrintToString(c.rows) + " column " + std::to_string(c.column));
        EXPECT_EQ(Text(former, c.rows, c.column).toStdString(), c.former);
        EXPECT_EQ(Text(current, c.rows, c.column).toStdString(), c.current);
    }
    // The tooltip gives the whole path even where the name column shows it shortened.
    EXPECT_EQ(Text(former, {0, 0, 0, 0}, TreeModel::kName, Qt::ToolTipRole), "/srv/docs/plans/q1.ods");
}

TEST_F(TreeColumnsTest, SortingByAColumnAndBackToTheTreesOrder) {
    TreeModel former(tree, icons, Columns(true));
    TreeProxy proxy(former);
    const QModelIndex pc = proxy.index(0, 0);
    // Reads the names from column 0 whichever column is sorted by, so the result shows where whole
    // rows went.
    const auto order = [&] {
        std::string users;
        for (int r = 0; r < proxy.rowCount(pc); ++r)
            users += proxy.index(r, 0, pc).data().toString().toStdString() + " ";
        return users;
    };
    EXPECT_EQ(order(), "WS-A WS-B ") << "the tree's order at first";
    // The open connection has exit time 0 and would come first if compared as a plain number.
    // Ascending order must put it after alice's 1.5. Column -1 switches sorting off and brings
    // back the tree's own order.
    const struct {
        int column;
        Qt::SortOrder order;
        const char* users;
    } sorts[] = {
        {TreeModel::kAddress, Qt::AscendingOrder, "WS-B WS-A "},
        {TreeModel::kAccount, Qt::DescendingOrder, "WS-B WS-A "},
        {TreeModel::kEnter, Qt::AscendingOrder, "WS-B WS-A "},
        {TreeModel::kEnter, Qt::DescendingOrder, "WS-A WS-B "},
        {TreeModel::kExitOrIdle, Qt::AscendingOrder, "WS-A WS-B "},  // the open one last
        {-1, Qt::AscendingOrder, "WS-A WS-B "},
    };
    for (const auto& s : sorts) {
        proxy.sort(s.column, s.order);
        EXPECT_EQ(order(), s.users) << "column " << s.column;
    }
    // A node added while sorted lands in its sorted place; the model stays the tree's mirror.
    proxy.sort(TreeModel::kAddress, Qt::AscendingOrder);
    TreeNode& carol = tree.AddChild(*tree.Roots()[0], "WS-C", User("WS-C", "carol", "10.0.0.5", 1.7, 0));
    EXPECT_EQ(order(), "WS-B WS-C WS-A ");
    EXPECT_EQ(former.NodeAt(proxy.mapToSource(proxy.index(1, 0, pc))), &carol);
}

TEST_F(TreeColumnsTest, TheFilterKeepsWhatHoldsTheTextWithTheUserAboveAndWhatItHadOpen) {
    TreeModel former(tree, icons, Columns(true));
    TreeProxy proxy(former);
    // The tester sits on the proxy here, so rows that a new filter text hides or brings back must
    // be announced properly, not just counted right at the end.
    QAbstractItemModelTester tester{&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // What stays, as "user(share(file))" lines; computers without anything left go too.
    const auto shown = [&] {
        std::string out;
        for (int c = 0; c < proxy.rowCount(); ++c) {
            const QModelIndex pc = proxy.index(c, 0);
            for (int u = 0; u < proxy.rowCount(pc); ++u) {
                const QModelIndex user = proxy.index(u, 0, pc);
                out += user.data().toString().toStdString() + "(";
                for (int s = 0; s < proxy.rowCount(user); ++s) {
                    const QModelIndex share = proxy.index(s, 0, user);
                    // The number in the inner brackets is how many file rows are left under the
                    // share.
                    out += share.data().toString().toStdString() + "(" +
                           std::to_string(proxy.rowCount(share)) + ")";
                }
                out += ")";
            }
        }
        return out;
    };
    // A hit keeps the nodes above it and what lies below it: "q1.ods" brings its share and user
    // along, and "pub" keeps its one file although that path does not contain the text.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"", "WS-A(docs(1))WS-B(pub(1))"},
        {"10.0.0.2", "WS-B(pub(1))"},  // address
        {"ALICE", "WS-A(docs(1))"},    // account, letter case ignored
        {"pub", "WS-B(pub(1))"},       // share
        {"q1.ods", "WS-A(docs(1))"},   // file
        {"  ws-b ", "WS-B(pub(1))"},   // client, blanks around ignored
        {"nobody", ""},
    };
    for (const auto& c : cases) {
        // The filter is not cleared between cases. "ALICE" follows a text that hid alice, so rows
        // filtered out earlier have to come back.
        proxy.SetFilterText(QString::fromUtf8(c.text));
        EXPECT_EQ(shown(), c.shown) << '"' << c.text << '"';
    }
}

TEST(DbusNotifierTest, TheNotifyCallCarriesPlainTextCutAndEscaped) {
    // Long enough to go past kMaxNotificationBody, so the body has to be cut.
    const std::string longBody(1000, 'x');
    // The message is only built and inspected, not sent, so the test needs no session bus.
    const QDBusMessage m = NotificationMessage("New connection", "<b>PC1</b> & \"alice\"\n" + longBody);
    EXPECT_EQ(m.service(), "org.freedesktop.Notifications");
    EXPECT_EQ(m.path(), "/org/freedesktop/Notifications");
    EXPECT_EQ(m.interface(), "org.freedesktop.Notifications");
    EXPECT_EQ(m.member(), "Notify");
    const QList<QVariant> a = m.arguments();
    ASSERT_EQ(a.size(), 8);
    EXPECT_EQ(a[0].toString(), "Vantry");
    // Zero means that the new notification replaces no earlier one.
    EXPECT_EQ(a[1].toUInt(), 0u);
    EXPECT_EQ(a[3].toString(), "New connection");
    const QString body = a[4].toString();
    // Markup characters become entities, so the server shows them as text. The line feed turns
    // into a visible backslash and n, as it does in the tree and the log.
    EXPECT_TRUE(body.startsWith("&lt;b&gt;PC1&lt;/b&gt; &amp; &quot;alice&quot;\\n"))
        << body.left(60).toStdString();
    // Cutting first means no entity is split, but escaping then makes the text longer than the
    // limit. Here four angle brackets add 12 characters, the ampersand 4, the two quotes 10 and
    // the line feed 1. With the ellipsis that is at most 28, within the 40 allowed.
    EXPECT_LE(body.size(), kMaxNotificationBody + 40) << "cut, then escaped";
    EXPECT_TRUE(body.endsWith(QChar(0x2026)));
    // With -1 the notification server chooses how long the message stays up.
    EXPECT_EQ(a[7].toInt(), -1);
}

}  // namespace
}  // namespace vantry::test
