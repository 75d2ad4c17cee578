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
        asked.emplace_back(image, overlay);
        QPixmap pixmap(4, 4);
        pixmap.fill(Qt::black);
        return QIcon(pixmap);
    }
    mutable std::vector<std::pair<int, int>> asked;
};

// The model's rows, texts and parents match the tree's nodes, at every level.
void ExpectMirrors(const TreeModel& model, const std::vector<std::unique_ptr<TreeNode>>& nodes,
                   const QModelIndex& parent) {
    ASSERT_EQ(model.rowCount(parent), static_cast<int>(nodes.size()));
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex i = model.index(row, 0, parent);
        const TreeNode* node = nodes[static_cast<std::size_t>(row)].get();
        EXPECT_EQ(model.NodeAt(i), node);
        EXPECT_EQ(model.parent(i), parent);
        EXPECT_EQ(model.IndexOf(node), i);
        if (node->Level() > 0 || !node->Text().empty()) {
            EXPECT_EQ(model.data(i).toString().toStdString(), node->Text());
        }
        ExpectMirrors(model, node->Children(), i);
    }
}

class TreeModelTest : public testing::Test {
  protected:
    NodeTree tree{true};
    RecordingIcons icons;
    std::unique_ptr<TreeModel> model = std::make_unique<TreeModel>(tree, icons);
    // Aborts the test program on the first broken promise of the model protocol.
    QAbstractItemModelTester tester{model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(TreeModelTest, RowsFollowAddsAndDeletesAtEveryLevel) {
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
    const QList<QVariant> fourth = inserted.at(3);
    EXPECT_EQ(fourth.at(0).value<QModelIndex>(), model->IndexOf(&pc1));
    EXPECT_EQ(fourth.at(1).toInt(), 1);
    EXPECT_EQ(fourth.at(2).toInt(), 1);

    // A middle child with its subtree: the rows after it move up, the removed nodes are forgotten.
    tree.Delete(alice);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<QModelIndex>(), model->IndexOf(&pc1));
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(model->IndexOf(&bob).row(), 0);
    ExpectMirrors(*model, tree.Roots(), {});

    tree.Delete(pc1);
    EXPECT_FALSE(model->IndexOf(&pc2).parent().isValid());
    EXPECT_EQ(model->IndexOf(&pc2).row(), 0);
    ExpectMirrors(*model, tree.Roots(), {});

    tree.Clear();
    EXPECT_EQ(model->rowCount(), 0);
    tree.AddChild(tree.AddRoot("PC3", nullptr), "dave", nullptr);
    ExpectMirrors(*model, tree.Roots(), {});
}

TEST(TreeModelAttachTest, MirrorsATreeThatAlreadyHasNodes) {
    NodeTree tree(false);
    TreeNode& pc = tree.AddRoot("PC1", nullptr);
    TreeNode& user = tree.AddChild(pc, "alice", nullptr);
    tree.AddChild(user, "docs", nullptr);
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
    tree.AddChild(pc, "10.0.0.2\n<12:00:00> forged line\x1b[2J", nullptr);
    const QModelIndex root = model->index(0, 0);
    EXPECT_EQ(model->data(root).toString().toStdString(), "\\\\PC1") << "a backslash stays itself";
    EXPECT_EQ(model->data(model->index(0, 0, root)).toString().toStdString(),
              "10.0.0.2\\n<12:00:00> forged line\\x1b[2J");
}

TEST(MainLogTest, ALineFeedInANameCannotStartALineOfItsOwn) {
    QPlainTextEdit edit;
    FakeClock clock;
    MainLog log(edit, clock, [](TimeStamp) { return std::string("12:00:00"); });
    log.Line("New user 10.0.0.2\n<12:00:01> Disconnected everybody\r");
    const QStringList lines = log.Lines();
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
        tree.Clear();
        TreeNode& pc = tree.AddRoot("PC1", nullptr);
        tree.AddChild(pc, "alice", nullptr);
        TreeNode& bob = tree.AddChild(pc, "bob", nullptr);
        tree.AddChild(bob, "docs", nullptr);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy expanded(model.get(), &TreeModel::ExpandedChanged);

        c.change(tree, bob);

        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), model->IndexOf(&bob));
        EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), model->IndexOf(&bob));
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

    icons.asked.clear();
    EXPECT_FALSE(model->data(model->IndexOf(&share), Qt::DecorationRole).value<QIcon>().isNull());
    model->data(model->IndexOf(&pc), Qt::DecorationRole);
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
    tree.Delete(alice);

    ASSERT_EQ(selected.count(), 2);
    EXPECT_FALSE(selected.at(1).at(0).value<QModelIndex>().isValid());
}

TEST_F(TreeModelTest, UnnamedComputerShowsTheLocalComputerText) {
    TreeNode& local = tree.AddRoot("", nullptr);
    TreeNode& named = tree.AddRoot("PC2", nullptr);
    TreeNode& unnamedUser = tree.AddChild(local, "", nullptr);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    model->SetLocalComputerText("HOST");

    EXPECT_EQ(model->data(model->IndexOf(&local)).toString(), "HOST");
    EXPECT_EQ(model->data(model->IndexOf(&named)).toString(), "PC2");
    EXPECT_EQ(model->data(model->IndexOf(&unnamedUser)).toString(), "");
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
    tree.SetImage(user, image::kUser);
    tree.Select(&user);
    tree.Delete(pc);
    EXPECT_EQ(tree.NodeCount(), 0u);
}

TEST(DrawnNodeIconsTest, EveryImageHasAPictureAndOfflineDiffers) {
    DrawnNodeIcons icons;
    for (int image = image::kComputer; image <= image::kFile; ++image) {
        SCOPED_TRACE(image);
        const QImage plain = icons.Icon(image, image::kOverlayNone).pixmap(16).toImage();
        const QImage offline = icons.Icon(image, image::kOverlayOffline).pixmap(16).toImage();
        EXPECT_FALSE(plain.isNull());
        EXPECT_NE(plain, offline);
    }
    EXPECT_TRUE(icons.Icon(5, image::kOverlayNone).isNull());
    EXPECT_TRUE(icons.Icon(-1, image::kOverlayNone).isNull());
}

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
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            seen.push_back({box->icon(), box->text(), box->standardButtons()});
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
        BoxAnswerer answerer(c.press);
        EXPECT_EQ(boxes.Show(c.kind, "Grüße from the test"), c.answer);
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].icon, c.icon);
        EXPECT_EQ(answerer.seen[0].buttons, c.buttons);
        EXPECT_EQ(answerer.seen[0].text, QString::fromUtf8("Grüße from the test"));
    }
}

TEST(QtMessageBoxTest, TheAnswerVariableAnswersWithoutABox) {
    struct Case {
        const char* value;
        BoxKind kind;
        BoxAnswer answer;
    };
    const Case cases[] = {
        {"ok", BoxKind::Information, BoxAnswer::Ok}, {"yes", BoxKind::Error, BoxAnswer::Ok},
        {"yes", BoxKind::Question, BoxAnswer::Yes},  {"YES", BoxKind::Question, BoxAnswer::Yes},
        {"no", BoxKind::Question, BoxAnswer::No},    {"", BoxKind::Question, BoxAnswer::No},
    };
    QtMessageBox boxes(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv(kAnswerBoxesVariable, c.value);
        // Would click the opposite of what is expected, had a box come up.
        BoxAnswerer answerer(c.answer == BoxAnswer::Yes ? QMessageBox::No : QMessageBox::Yes);
        EXPECT_EQ(boxes.Show(c.kind, "Instance already running!"), c.answer);
        EXPECT_TRUE(answerer.seen.empty());
    }
    qunsetenv(kAnswerBoxesVariable);
}

TEST(QtMessageBoxTest, BoxesCarryTheApplicationTitle) {
    std::string appTitle = "Vantry";
    QString title;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(5);
    QtMessageBox boxes(nullptr, &appTitle);
    appTitle = "Vantry v2.5 - 2 share connection(s)";  // a tick changed it after the box was made
    boxes.Show(BoxKind::Information, "text");
    EXPECT_EQ(title, "Vantry v2.5 - 2 share connection(s)");
    // Before the window is there, boxes carry the program's name.
    QtMessageBox(nullptr).Show(BoxKind::Information, "text");
    EXPECT_EQ(title, "Vantry");
}

}  // namespace
}  // namespace vantry::test
