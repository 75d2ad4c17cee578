#include "gui/MainWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSysInfo>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/Dispatcher.h"

namespace vantry {

namespace {

constexpr int kTreeIndentation = 19;
constexpr int kMaxComputerNameLength = 15;

// Every node the tree has expanded, expanded in the view too (a model made over a filled tree).
void ExpandAsTree(QTreeView& view, const TreeModel& model, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex i = model.index(row, 0, parent);
        if (model.data(i, TreeModel::ExpandedRole).toBool())
            view.setExpanded(i, true);
        ExpandAsTree(view, model, i);
    }
}

}  // namespace

void MainLog::Line(const std::string& text) {
    const QString line =
        ToDateTime(clock_.Now()).toString(QStringLiteral("hh:mm:ss")) + ' ' + QString::fromStdString(text);
    if (QThread::currentThread() == edit_.thread()) {
        edit_.appendPlainText(line);
        return;
    }
    QPlainTextEdit* edit = &edit_;
    QMetaObject::invokeMethod(
        edit, [edit, line] { edit->appendPlainText(line); }, Qt::QueuedConnection);
}

TMainForm::TMainForm(MainFormFacilities facilities, QWidget* parent)
    : QMainWindow(parent), dispatch_(facilities.Dispatch) {
    setMinimumSize(465, 390);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    logEdit_ = new QPlainTextEdit(pages_);
    logEdit_->setObjectName(QStringLiteral("mainLog"));
    logEdit_->setReadOnly(true);
    QWidget* mainPage = new QWidget(pages_);
    auto* mainLayout = new QVBoxLayout(mainPage);
    mainLayout->addWidget(logEdit_);
    pages_->addTab(mainPage, tr("Main"));
    QWidget* currentPage = MakeTreePage(currentTree_, "currentTree");
    pages_->addTab(currentPage, tr("Current Share Connections"));
    QWidget* formerPage = MakeTreePage(formerTree_, "formerTree");
    pages_->addTab(formerPage, tr("Former Share Connections"));
    setCentralWidget(pages_);

    std::array<QLabel*, QtMainView::kStatusPanels> panels{};
    for (int i = 0; i < QtMainView::kStatusPanels; ++i) {
        auto* label = new QLabel(statusBar());
        label->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        // The last panel stretches over the room left; the others are as wide as their texts.
        statusBar()->addWidget(label, i + 1 == QtMainView::kStatusPanels ? 1 : 0);
        panels[static_cast<std::size_t>(i)] = label;
    }

    refreshTimer_.setInterval(kRefreshIntervalMs);
    view_ = std::make_unique<QtMainView>(*this, *pages_, panels, refreshTimer_);
    view_->AddPage(mainPage, Page::Main);
    view_->AddPage(currentPage, Page::CurrentConnections);
    view_->AddPage(formerPage, Page::FormerConnections);
    log_ = std::make_unique<MainLog>(*logEdit_, facilities.Clock);

    model_ = std::make_unique<ConnectionModel>(*view_);
    panels_ = std::make_unique<InfoPanels>(*model_, *view_, facilities.Clock);
    cycle_ = std::make_unique<RefreshCycle>(
        *model_, *panels_,
        TickEnv{*view_, box_, facilities.Sound, facilities.Clock, facilities.Dispatch, *view_}, settings_);

    const QString localName = QSysInfo::machineHostName().toUpper().left(kMaxComputerNameLength);
    currentModel_ = std::make_unique<TreeModel>(model_->TreeViewCurrent, icons_);
    formerModel_ = std::make_unique<TreeModel>(model_->TreeViewFormer, icons_);
    for (TreeModel* m : {currentModel_.get(), formerModel_.get()})
        m->SetLocalComputerText(localName);
    Bind(*currentTree_, *currentModel_, model_->TreeViewCurrent);
    Bind(*formerTree_, *formerModel_, model_->TreeViewFormer);

    connect(&refreshTimer_, &QTimer::timeout, this, [this] { cycle_->RefreshTimerTimer(); });
    // Workers' results run here, on the window's thread; the call is dropped once the window is gone.
    dispatch_.SetWakeHook([this] {
        QMetaObject::invokeMethod(
            this, [this] { dispatch_.Drain(); }, Qt::QueuedConnection);
    });
}

TMainForm::~TMainForm() {
    dispatch_.SetWakeHook(nullptr);
    refreshTimer_.stop();
    // The views are child widgets and outlive these members: let them drop the models first.
    currentTree_->setModel(nullptr);
    formerTree_->setModel(nullptr);
}

QWidget* TMainForm::MakeTreePage(QTreeView*& view, const char* name) {
    QWidget* page = new QWidget(pages_);
    view = new QTreeView(page);
    view->setObjectName(QString::fromLatin1(name));
    view->setHeaderHidden(true);
    view->setIndentation(kTreeIndentation);
    view->setUniformRowHeights(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(view);
    return page;
}

void TMainForm::Bind(QTreeView& view, TreeModel& model, NodeTree& tree) {
    view.setModel(&model);
    ExpandAsTree(view, model, {});
    // The tree is the truth; the view follows it and reports what the user does.
    connect(&model, &TreeModel::ExpandedChanged, &view,
            [&view](const QModelIndex& i, bool expanded) { view.setExpanded(i, expanded); });
    connect(&model, &TreeModel::SelectedChanged, &view, [&view](const QModelIndex& i) {
        view.selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
    });
    auto expand = [&model, &tree](const QModelIndex& i, bool expanded) {
        if (TreeNode* node = model.NodeAt(i))
            tree.SetExpanded(*node, expanded);
    };
    connect(&view, &QTreeView::expanded, &model, [expand](const QModelIndex& i) { expand(i, true); });
    connect(&view, &QTreeView::collapsed, &model, [expand](const QModelIndex& i) { expand(i, false); });
    connect(view.selectionModel(), &QItemSelectionModel::currentChanged, &model,
            [&model, &tree](const QModelIndex& current) {
                // While rows go, the view moves its current row by itself; the tree decides that.
                if (!model.RemovingRows())
                    tree.Select(model.NodeAt(current));
            });
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Queued: the window is on the screen before a box the tick may show.
    QMetaObject::invokeMethod(this, &TMainForm::FirstTick, Qt::QueuedConnection);
}

void TMainForm::FirstTick() {
    cycle_->RefreshTimerTimer();
    if (!view_->RefreshStopped())
        refreshTimer_.start();
}

}  // namespace vantry
