/*
 * Fills two linked lists, computers on the left and the selected one's shares on the right. Each
 * widget row sits at the same index as its entry in rows_ or shares_, so a selection is turned
 * back into data by row number. Changes to the server list arrive through ShowRows, MarkRow and
 * RemoveRow; when they touch the selected computer they end in ListShares, which empties the share
 * list at once and refills it through Guarded. Connecting and deleting go through Guarded as well.
 */
#include "gui/SharesPage.h"

#include "core/Escape.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>
#include <algorithm>

#include "core/Model.h"
#include "gui/ItemProperties.h"
#include "gui/TreeModel.h"

namespace vantry {

namespace {

constexpr int kFolderWidth = 150;
constexpr int kNameWidth = 125;
constexpr int kServerListWidth = 150;
constexpr int kShareListWidth = 450;

}  // namespace

TSharesPage::TSharesPage(ComputersEnv& env, const NodeIcons& icons, IItemProperties& properties,
                         QWidget* parent)
    : QWidget(parent), env_(env), icons_(icons), itemProperties_(properties) {
    servers_ = new QListWidget;
    servers_->setSelectionMode(QAbstractItemView::SingleSelection);
    servers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    servers_->setContextMenuPolicy(Qt::CustomContextMenu);

    shareList_ = new QTreeWidget;
    shareList_->setColumnCount(3);
    shareList_->setHeaderLabels({"Shared Folder", "Shared As", "Comment"});
    shareList_->setColumnWidth(0, kFolderWidth);
    shareList_->setColumnWidth(1, kNameWidth);
    shareList_->header()->setStretchLastSection(true);
    shareList_->setRootIsDecorated(false);
    shareList_->setItemsExpandable(false);
    shareList_->setUniformRowHeights(true);
    shareList_->setSelectionMode(QAbstractItemView::SingleSelection);
    shareList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    shareList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    shareList_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse presses in an item view arrive at its viewport and not at the tree widget, so the
    // filter that arms the popup sits there.
    shareList_->viewport()->installEventFilter(this);

    // Created without parents: the splitter takes over both lists and the layout gives the
    // splitter to the page, which then deletes them all.
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(servers_);
    splitter->addWidget(shareList_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kServerListWidth, kShareListWidth});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    serverPopup_ = new QMenu(this);
    connect_ = serverPopup_->addAction("&Connect to server");
    delete_ = serverPopup_->addAction("&Delete server");
    delete_->setShortcut(QKeySequence::Delete);
    // With this context the key works only while a widget holding the action has the focus, which
    // is why the action is added to the list as well as to the menu.
    delete_->setShortcutContext(Qt::WidgetShortcut);
    servers_->addAction(delete_);

    sharesPopup_ = new QMenu(this);
    properties_ = sharesPopup_->addAction("&Share properties");
    properties_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    properties_->setShortcutContext(Qt::WidgetShortcut);
    shareList_->addAction(properties_);

    connect(servers_, &QListWidget::itemSelectionChanged, this, &TSharesPage::ListShares);
    connect(servers_, &QWidget::customContextMenuRequested, this, &TSharesPage::ShowServerPopup);
    connect(shareList_, &QWidget::customContextMenuRequested, this, &TSharesPage::ShowSharesPopup);
    connect(connect_, &QAction::triggered, this, &TSharesPage::ConnectSelected);
    connect(delete_, &QAction::triggered, this, &TSharesPage::DeleteSelected);
    connect(properties_, &QAction::triggered, this, &TSharesPage::ShowSelectedProperties);
    // Judged again at each opening, so the item follows the computer selected at that moment and
    // not the one of the last listing.
    connect(sharesPopup_, &QMenu::aboutToShow, this,
            [this] { properties_->setEnabled(SharePropertiesEnabled(SelectedServer())); });
}

ServerListHooks TSharesPage::Hooks() {
    // Qt sets this pointer to null when the page is destroyed. The hooks are copied out to the
    // environment, which outlives the page, so a bare this would dangle there.
    QPointer<TSharesPage> self(this);
    return {[self](const std::vector<ServerListRow>& rows) {
                if (self)
                    self->ShowRows(rows);
            },
            [self](const std::string& caption, int overlay) {
                if (self)
                    self->MarkRow(caption, overlay);
            },
            [self](const std::string& caption) {
                if (self)
                    self->RemoveRow(caption);
            }};
}

void TSharesPage::Enter() {
    // Entering gives up the earlier selection, since ShowRows goes back to the first row.
    ShowRows(SharesTabEnter(env_.Model.ServerList));
}

void TSharesPage::SetLocalComputerText(const QString& text) {
    localText_ = text;
    // Writes each row again, though only one with an empty caption gets a different text.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        servers_->item(static_cast<int>(i))->setText(DisplayText(rows_[i]));
    }
}

void TSharesPage::ShowRows(const std::vector<ServerListRow>& rows) {
    {
        // The rows come in and go without a word; only the selection of the first one counts.
        const QSignalBlocker blocker(servers_);
        servers_->clear();
        // Pointers handed out earlier by SelectedServer() point into the old rows and are invalid
        // from here on.
        rows_ = rows;
        for (const ServerListRow& row : rows_) {
            servers_->addItem(new QListWidgetItem(icons_.Icon(row.Image, row.Overlay), DisplayText(row)));
        }
    }
    // The old selection went while signals were blocked, so with no rows left the shares must be
    // emptied by a direct call. Otherwise selecting row 0 sends the signal that runs ListShares.
    if (rows_.empty()) {
        ListShares();
    } else {
        servers_->setCurrentRow(0);
    }
}

void TSharesPage::MarkRow(const std::string& caption, int overlay) {
    // Compares the raw caption, not the escaped text on screen; an unknown caption changes
    // nothing.
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&caption](const ServerListRow& row) { return row.Caption == caption; });
    if (it == rows_.end())
        return;
    // Stored before ListShares runs, because SelectedServer() hands this same entry to the
    // listing.
    it->Overlay = overlay;
    QListWidgetItem* item = servers_->item(static_cast<int>(it - rows_.begin()));
    item->setIcon(icons_.Icon(it->Image, it->Overlay));
    // An off-line computer lists no shares; one back on line lists them again.
    if (item->isSelected())
        ListShares();
}

void TSharesPage::RemoveRow(const std::string& caption) {
    const auto it = std::find_if(rows_.begin(), rows_.end(),
                                 [&caption](const ServerListRow& row) { return row.Caption == caption; });
    if (it == rows_.end())
        return;
    const int index = static_cast<int>(it - rows_.begin());
    // Asked while the item still exists. The removal itself is silent, so when the selected
    // computer goes, the call at the end has to empty its shares.
    const bool wasSelected = servers_->item(index)->isSelected();
    {
        const QSignalBlocker blocker(servers_);
        // Erasing makes the iterator invalid, hence the index taken above. Both sides lose the
        // same row: without row 1 of three, the former row 2 is row 1 in each.
        rows_.erase(it);
        delete servers_->takeItem(index);
        servers_->clearSelection();
    }
    if (wasSelected)
        ListShares();
}

void TSharesPage::ClearShares() {
    shareList_->clear();
    shares_.clear();
    sharesPopupArmed_ = false;
}

// The result points into rows_ and holds only until the rows are next replaced or one is removed.
// Null means no selection, so callers test for that first.
const ServerListRow* TSharesPage::SelectedServer() const {
    const QList<QListWidgetItem*> selected = servers_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = servers_->row(selected.first());
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

const ShareRow* TSharesPage::SelectedShare() const {
    const QList<QTreeWidgetItem*> selected = shareList_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = shareList_->indexOfTopLevelItem(selected.first());
    return row >= 0 && row < static_cast<int>(shares_.size()) ? &shares_[static_cast<std::size_t>(row)]
                                                              : nullptr;
}

bool TSharesPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shareList_->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // Only the right button decides about the popup; the others select as usual.
        if (press->button() == Qt::RightButton) {
            QTreeWidgetItem* item = shareList_->itemAt(press->position().toPoint());
            // The press comes before the context menu request, so ShowSharesPopup finds this flag
            // already decided.
            sharesPopupArmed_ = item != nullptr;
            if (item)
                shareList_->setCurrentItem(item);
        }
    }
    // The base class lets the event through, so the tree still handles the press itself.
    return QWidget::eventFilter(watched, event);
}

// ConnectSelected and DeleteSelected pass handlers that refer to a local caption, so whatever is
// set as RunGuarded must be done with the handler by the time it returns.
void TSharesPage::Guarded(const std::function<void()>& handler) {
    if (RunGuarded) {
        RunGuarded(handler);
    } else {
        handler();
    }
}

QString TSharesPage::DisplayText(const ServerListRow& row) const {
    // Only the shown text is escaped; the caption in the row stays as it is, since it is the key
    // for marking, removing and connecting.
    return row.Caption.empty() ? localText_ : QString::fromStdString(EscapeControls(row.Caption));
}

void TSharesPage::ListShares() {
    // Done outside the guard, so the former computer's shares do not stand beside a new selection
    // while the handler waits.
    shareList_->clear();
    shares_.clear();
    sharesPopupArmed_ = false;
    properties_->setEnabled(SharePropertiesEnabled(SelectedServer()));
    if (listingHeld_)
        return;
    // While the program is busy this waits, and the list is filled when it runs, for the
    // computer selected then.
    Guarded([this] {
        shares_ = ServerListViewChange(env_.Model.ServerList, true, SelectedServer());
        FillShareList();
    });
}

void TSharesPage::FillShareList() {
    shareList_->clear();
    QList<QTreeWidgetItem*> items;
    // Items are made in the order of shares_, which SelectedShare() relies on when it goes by row
    // number.
    for (const ShareRow& share : shares_) {
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(EscapeControls(share.Path)),
                                                     QString::fromStdString(EscapeControls(share.Name)),
                                                     QString::fromStdString(EscapeControls(share.Remark))});
        item->setIcon(0, icons_.Icon(share.Image, image::kOverlayNone));
        items.append(item);
    }
    shareList_->addTopLevelItems(items);
    // The folder and the name as wide as what they show (the path whole), never narrower than
    // designed.
    const std::pair<int, int> designed[] = {{0, kFolderWidth}, {1, kNameWidth}};
    for (const auto& [column, width] : designed) {
        shareList_->resizeColumnToContents(column);
        // Contents 90 pixels wide leave the folder column at 150; contents 400 pixels wide make it
        // 400.
        shareList_->setColumnWidth(column, std::max(width, shareList_->columnWidth(column)));
    }
    // Told last, with rows and widths in place, and for an empty listing too.
    if (SharesListed)
        SharesListed();
}

void TSharesPage::ShowServerPopup(const QPoint& pos) {
    // Offered only while a computer is selected.
    if (SelectedServer() == nullptr)
        return;
    serverPopup_->popup(servers_->viewport()->mapToGlobal(pos));
}

void TSharesPage::ShowSharesPopup(const QPoint& pos) {
    // A right press on empty space can leave an earlier share selected, so the selection alone
    // does not decide; a new listing disarms the popup as well.
    if (!sharesPopupArmed_ || SelectedShare() == nullptr)
        return;
    sharesPopup_->popup(shareList_->viewport()->mapToGlobal(pos));
}

void TSharesPage::ConnectSelected() {
    const ServerListRow* row = SelectedServer();
    if (row == nullptr)
        return;
    // The rows are rebuilt underway: the caption is taken before.
    const std::string caption = row->Caption;
    Guarded([this, &caption] { ConnectToServer(env_, caption); });
}

void TSharesPage::DeleteSelected() {
    const ServerListRow* row = SelectedServer();
    if (row == nullptr)
        return;
    // Copied for the same reason as in ConnectSelected: row points into rows_, which RemoveRow and
    // ShowRows change.
    const std::string caption = row->Caption;
    Guarded([this, &caption] { DeleteServer(env_, caption); });
}

void TSharesPage::ShowSelectedProperties() {
    const ShareRow* share = SelectedShare();
    // The shortcut gets here without the menu having been opened, so the condition is tested once
    // more.
    if (share == nullptr || !SharePropertiesEnabled(SelectedServer()))
        return;
    itemProperties_.ShowItemProperties(SharePropertiesPath(*share));
}

}  // namespace vantry
