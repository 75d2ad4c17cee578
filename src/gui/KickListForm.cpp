/*
 * Edits the automatic disconnection list in a two-column view. The buttons change the shared
 * list's entries directly and then rebuild the view, so row numbers and entry indexes stay the
 * same. Showing the dialog opens an edit on the list and done() ends it, telling the list whether
 * the user accepted. The window's place is loaded from the settings on construction and stored
 * when SavePlace is called.
 */
#include "gui/KickListForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/UserNameForm.h"
#include "policy/KickList.h"
#include "policy/LiveSettings.h"

namespace vantry {

namespace {

constexpr int kNameWidth = 103;
constexpr int kAddressWidth = 100;

}  // namespace

TKickListForm::TKickListForm(TKickList& list, IMessageBox& box, LiveSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      list_(list),
      box_(box),
      settings_(settings) {
    setWindowTitle("Auto Disconnection List");

    view_ = new QTreeWidget(this);
    view_->setColumnCount(2);
    view_->setHeaderLabels({"Username", "IP address"});
    view_->setColumnWidth(0, kNameWidth);
    view_->setColumnWidth(1, kAddressWidth);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->header()->setStretchLastSection(false);

    // The trailing blank is the button's own text.
    clear_ = new QPushButton("Clear ", this);
    add_ = new QPushButton("Add User", this);
    remove_ = new QPushButton("Remove User", this);
    ok_ = new QPushButton("OK", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {clear_, add_, remove_, ok_}) {
        // Without auto-default buttons, Enter in the list does not press one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    popup_ = new QMenu(this);
    QAction* open = popup_->addAction("&Open computer");
    // One child dialog serves every addition, which is why AddUser resets it before each use.
    userName_ = new TUserNameForm(this);

    connect(clear_, &QPushButton::clicked, this, [this] {
        list_.Entries.clear();
        Refresh();
    });
    connect(add_, &QPushButton::clicked, this, &TKickListForm::AddUser);
    connect(remove_, &QPushButton::clicked, this, &TKickListForm::RemoveUser);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(view_, &QWidget::customContextMenuRequested, this, &TKickListForm::ShowPopup);
    connect(open, &QAction::triggered, this, [this] {
        const int row = SelectedRow();
        // OpenComputer may be unset, in which case the menu item does nothing.
        if (row >= 0 && OpenComputer)
            OpenComputer(list_.Entries[static_cast<std::size_t>(row)].Name);
    });

    // Has to come before the place is read, as it refreshes the settings the reference points
    // into.
    settings_.LoadKickListWindow();
    const WindowPlace& place = settings_.KickListWindow;
    move(place.Left, place.Top);
    resize(place.Width, place.Height);
    Refresh();
}

bool TKickListForm::SavePlace() {
    // pos() is the frame's corner and size() the inside, as move() and resize() take them back.
    settings_.KickListWindow = {pos().y(), pos().x(), height(), width()};
    return settings_.SaveKickListWindow();
}

// Must follow each change to the entries, since SelectedRow treats a view row as an index into
// them. Rebuilding also drops the selection, so after a removal the user has to select again.
void TKickListForm::Refresh() {
    view_->clear();
    QList<QTreeWidgetItem*> items;
    for (const KickEntry& entry : list_.Entries) {
        items.append(new QTreeWidgetItem(
            QStringList{QString::fromStdString(entry.Name), QString::fromStdString(entry.Address)}));
    }
    view_->addTopLevelItems(items);
}

// QDialog ends up here for accept and reject alike, so "OK", Esc and the close box all finish the
// edit. The editing_ flag pairs each BeginEdit with one EndEdit, and a second call only closes.
// The edit ends before the base call, so the list is settled when exec() returns.
void TKickListForm::done(int result) {
    if (editing_) {
        editing_ = false;
        list_.EndEdit(result == Accepted);
        Refresh();
    }
    QDialog::done(result);
}

void TKickListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown again after being minimised is no new opening.
    if (!event->spontaneous() && !editing_) {
        editing_ = true;
        list_.BeginEdit();
        Refresh();
    }
    view_->setFocus();
}

void TKickListForm::AddUser() {
    userName_->Reset();
    userName_->exec();
    // Any way out but "OK" has emptied the name.
    list_.AddTyped(userName_->Name(), userName_->Address(), box_);
    Refresh();
}

void TKickListForm::RemoveUser() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    // The index is valid because SelectedRow has checked it against the entries' size.
    list_.Entries.erase(list_.Entries.begin() + row);
    Refresh();
}

int TKickListForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = view_->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = view_->indexOfTopLevelItem(selected.first());
    // If the list shrank without a refresh, a selected row may lie past its end: row 3 with three
    // entries gives -1, the same as no selection.
    return row < static_cast<int>(list_.Entries.size()) ? row : -1;
}

void TKickListForm::ShowPopup(const QPoint& pos) {
    if (SelectedRow() < 0)
        return;
    // A scroll area reports the menu position relative to its viewport, so the mapping starts
    // there and not at the view, whose header would shift it.
    popup_->popup(view_->viewport()->mapToGlobal(pos));
}

}  // namespace vantry
