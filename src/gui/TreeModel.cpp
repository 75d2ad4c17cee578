/*
 * Presents a NodeTree to Qt's views. TreeModel keeps a mirror of Entry objects, one for each node,
 * and as the tree's listener changes it between Qt's begin and end calls, so that rows and indexes
 * stay in step with what the views were told. Texts, tool-tips, sort keys and filter texts are not
 * stored but worked out from the node when data() is asked. TreeProxy sorts and filters on top of
 * that through SortRole and FilterRole, and DrawnNodeIcons paints the pictures.
 */
#include "gui/TreeModel.h"

#include "core/Escape.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <functional>

#include "core/InfoPanel.h"
#include "core/Server.h"  // completes the node objects the tree holds

namespace vantry {

namespace {

constexpr int kIconSize = 16;

QPixmap Glyph(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(kIconSize, kIconSize);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    draw(p);
    return pixmap;
}

void DrawComputer(QPainter& p) {
    p.setBrush(QColor(150, 200, 240));
    // The .5 coordinates put the middle of the one-unit pen on a pixel's middle, so an edge at 1.5
    // covers the pixel from 1 to 2 and does not blur over two.
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 9), 1, 1);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(6.5, 10.5, 3, 2));
    p.drawRect(QRectF(3.5, 12.5, 9, 2));
}

void DrawUser(QPainter& p) {
    p.setBrush(QColor(70, 120, 200));
    // Angles are in sixteenths of a degree, so this is the upper half of the circle; its flat side
    // lies at 15, just inside the 16-pixel picture.
    p.drawChord(QRectF(2.5, 9.5, 11, 11), 0, 180 * 16);
    p.setBrush(QColor(240, 200, 160));
    p.drawEllipse(QRectF(5, 2, 6, 6));
}

void DrawFolder(QPainter& p) {
    p.setBrush(QColor(240, 200, 80));
    p.drawPolygon(QPolygonF({{1.5, 3.5}, {6.5, 3.5}, {8.5, 5.5}, {14.5, 5.5}, {14.5, 13.5}, {1.5, 13.5}}));
    p.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
}

void DrawPrinter(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(140, 140, 140));
    p.drawRoundedRect(QRectF(1.5, 6.5, 13, 6), 1, 1);
    p.setBrush(Qt::white);
    // Drawn last, so that the sheet lies over the printer's body.
    p.drawRect(QRectF(4.5, 10.5, 7, 4));
}

void DrawFile(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}));
    p.drawPolyline(QPolygonF({{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}}));
}

// A red cross in the lower right corner: the computer cannot be reached.
QPixmap WithOfflineMark(QPixmap pixmap) {
    // The pixmap came by value, so painting here leaves the caller's plain picture as it was.
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(210, 30, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 9), QPointF(14.5, 14.5));
    p.drawLine(QPointF(14.5, 9), QPointF(9, 14.5));
    return pixmap;
}

}  // namespace

DrawnNodeIcons::DrawnNodeIcons() {
    // In the order of the node images.
    for (auto draw : {DrawComputer, DrawUser, DrawFolder, DrawPrinter, DrawFile}) {
        const QPixmap pixmap = Glyph(draw);
        plain_.emplace_back(pixmap);
        offline_.emplace_back(WithOfflineMark(pixmap));
    }
}

QIcon DrawnNodeIcons::Icon(int image, int overlay) const {
    // An index without a picture, such as -1, gives an empty icon.
    if (image < 0 || static_cast<std::size_t>(image) >= plain_.size())
        return {};
    const auto i = static_cast<std::size_t>(image);
    return overlay == image::kOverlayOffline ? offline_[i] : plain_[i];
}

TreeModel::TreeModel(NodeTree& tree, const NodeIcons& icons, QObject* parent)
    : TreeModel(tree, icons, TreeColumns{}, parent) {}

TreeModel::TreeModel(NodeTree& tree, const NodeIcons& icons, TreeColumns columns, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), icons_(icons), columns_(std::move(columns)) {
    // Nodes already in the tree are mirrored without row signals, since no view can be attached
    // yet. Listening starts after that, so later nodes come through NodeAdded.
    for (const auto& root : tree.Roots())
        root_.children.push_back(Mirror(*root, &root_));
    tree_.SetListener(this);
}

TreeModel::~TreeModel() {
    // The tree would otherwise go on calling a destroyed listener; it must therefore still exist
    // at this point.
    tree_.SetListener(nullptr);
}

void TreeModel::SetLocalComputerText(const QString& text) {
    localText_ = text;
    for (const auto& root : root_.children) {
        // An empty text at the top level marks the local computer, the one row whose name comes
        // from localText_.
        if (root->node->Text().empty()) {
            const QModelIndex i = IndexOf(*root);
            emit dataChanged(i, i, {Qt::DisplayRole});
        }
    }
}

// Copies a node with everything below it and enters each node in entries_. Entries live on the
// heap, so their addresses, which entries_ and the model indexes hold, stay valid when a list of
// children grows or shifts.
std::unique_ptr<TreeModel::Entry> TreeModel::Mirror(TreeNode& node, Entry* parent) {
    auto entry = std::make_unique<Entry>();
    entry->node = &node;
    entry->parent = parent;
    entry->expanded = node.Expanded;
    entries_[&node] = entry.get();
    for (const auto& child : node.Children())
        entry->children.push_back(Mirror(*child, entry.get()));
    return entry;
}

// Takes the whole branch out of the lookup, so that no address of a removed node is left there to
// be found again.
void TreeModel::Unindex(const Entry& entry) {
    for (const auto& child : entry.children)
        Unindex(*child);
    entries_.erase(entry.node);
}

TreeModel::Entry* TreeModel::EntryOf(const TreeNode* node) const {
    auto it = entries_.find(node);
    return it == entries_.end() ? nullptr : it->second;
}

TreeModel::Entry* TreeModel::EntryAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Entry*>(index.internalPointer()) : nullptr;
}

// Searched afresh on each call, because rows shift when an earlier sibling goes. Must not be
// called for root_, which has no parent; IndexOf tests for that first.
int TreeModel::RowOf(const Entry& entry) const {
    const auto& siblings = entry.parent->children;
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [&](const auto& e) { return e.get() == &entry; });
    return static_cast<int>(it - siblings.begin());
}

QModelIndex TreeModel::IndexOf(const Entry& entry) const {
    // Qt knows the invisible root as the invalid index.
    if (&entry == &root_)
        return {};
    return createIndex(RowOf(entry), 0, const_cast<Entry*>(&entry));
}

QModelIndex TreeModel::IndexOf(const TreeNode* node) const {
    const Entry* entry = EntryOf(node);
    return entry ? IndexOf(*entry) : QModelIndex();
}

TreeNode* TreeModel::NodeAt(const QModelIndex& index) const {
    const Entry* entry = EntryAt(index);
    return entry ? entry->node : nullptr;
}

void TreeModel::NodeAdded(TreeNode& node) {
    Entry* parent = node.Parent() ? EntryOf(node.Parent()) : &root_;
    if (parent == nullptr)
        return;
    // The tree appends, so the new node is its parent's last row.
    const int row = static_cast<int>(parent->children.size());
    beginInsertRows(IndexOf(*parent), row, row);
    // Mirror brings along children the node already has; they need no row signals of their own, as
    // they arrive with their parent.
    parent->children.push_back(Mirror(node, parent));
    endInsertRows();
}

void TreeModel::NodeRemoving(TreeNode& node) {
    Entry* entry = EntryOf(&node);
    if (entry == nullptr)
        return;
    // Parent and row are taken now, because erasing the child below destroys the entry.
    Entry* parent = entry->parent;
    const int row = RowOf(*entry);
    removing_ = true;
    beginRemoveRows(IndexOf(*parent), row, row);
    // Must come before the erase, since it walks the entry and its children.
    Unindex(*entry);
    parent->children.erase(parent->children.begin() + row);
    endRemoveRows();
    removing_ = false;
}

void TreeModel::NodeChanged(TreeNode& node) {
    Entry* entry = EntryOf(&node);
    if (entry == nullptr)
        return;
    const QModelIndex i = IndexOf(*entry);
    // Announces only the icon and the expansion in the first column; the texts of the other
    // columns are renewed by RefreshColumns.
    emit dataChanged(i, i, {Qt::DecorationRole, ExpandedRole});
    // The mirror holds the state last announced, so a mere change of icon sends no
    // ExpandedChanged.
    if (entry->expanded != node.Expanded) {
        entry->expanded = node.Expanded;
        emit ExpandedChanged(i, node.Expanded);
    }
}

void TreeModel::SelectionChanged(TreeNode* selected) {
    // With nothing selected, or a node the mirror does not know, the index sent is invalid.
    emit SelectedChanged(IndexOf(selected));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Checks row and column against rowCount and columnCount, which keeps the access to children
    // below in range.
    if (!hasIndex(row, column, parent))
        return {};
    const Entry* p = parent.isValid() ? EntryAt(parent) : &root_;
    return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    const Entry* entry = EntryAt(child);
    // Top-level entries hang under root_, which is never shown as a row, so their parent is the
    // invalid index.
    if (entry == nullptr || entry->parent == &root_)
        return {};
    return IndexOf(*entry->parent);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    // Children belong to column 0 alone, matching parent(), which answers with column 0.
    if (parent.column() > 0)
        return 0;
    const Entry* p = parent.isValid() ? EntryAt(parent) : &root_;
    return static_cast<int>(p->children.size());
}

int TreeModel::columnCount(const QModelIndex&) const {
    return kColumns;
}

// Idle times move on with the clock without any node changing, so the views have to be told to
// read the texts again.
void TreeModel::RefreshColumns() {
    RefreshBelow({});
}

void TreeModel::RefreshBelow(const QModelIndex& parent) {
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    // One signal covers the rows under one parent, as both corners must share it; the levels below
    // follow by recursion. The name column is left out.
    emit dataChanged(index(0, kAccount, parent), index(rows - 1, kStatus, parent), {Qt::DisplayRole});
    for (int row = 0; row < rows; ++row)
        RefreshBelow(index(row, 0, parent));
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case kName:
            return QStringLiteral("Name");
        case kAccount:
            return QStringLiteral("Account");
        case kAddress:
            return QStringLiteral("Address");
        case kEnter:
            return QStringLiteral("Enter time");
        case kExitOrIdle:
            return columns_.Former ? QStringLiteral("Exit time") : QStringLiteral("Idle time");
        case kStatus:
            return QStringLiteral("Status");
        default:
            return {};
    }
}

namespace {

const TUser* UserOf(const TreeNode& node) {
    return node.Level() == 1 ? dynamic_cast<const TUser*>(node.Data()) : nullptr;
}

// A file's path from its share's folder on, when the path lies below it.
QString RelativePath(const TreeNode& file) {
    const std::string& path = file.Text();
    const auto* share = file.Parent() ? dynamic_cast<const TShare*>(file.Parent()->Data()) : nullptr;
    if (share == nullptr || share->Folder.empty())
        return QString::fromStdString(EscapeControls(path));
    std::string folder = share->Folder;
    // Trailing slashes go, so "/srv/data/" compares as "/srv/data", but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // With the folder "/srv/data", "/srv/data/a/b.txt" becomes "a/b.txt". "/srv/database/x" stays
    // whole, because the character after the prefix is no slash. Under the folder "/",
    // "/etc/hosts" becomes "etc/hosts".
    if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
        (path[folder.size()] == '/' || folder == "/"))
        return QString::fromStdString(EscapeControls(path.substr(folder == "/" ? 1 : folder.size() + 1)));
    return QString::fromStdString(EscapeControls(path));
}

}  // namespace

QString TreeModel::NameText(const TreeNode& node) const {
    if (node.Level() == 0 && node.Text().empty())
        return localText_;
    if (node.Level() == 3)
        return RelativePath(node);
    return QString::fromStdString(EscapeControls(node.Text()));
}

QVariant TreeModel::ColumnText(const TreeNode& node, int column) const {
    // Computers have nothing to show beyond their name, so level 0 counts as having no data.
    const TTreeNodeCustom* data = node.Level() == 0 ? nullptr : node.Data();
    if (data == nullptr)
        return {};
    const TUser* user = UserOf(node);
    const auto when = [this](double t) { return columns_.DateTime ? columns_.DateTime(t) : QString(); };
    switch (column) {
        case kAccount:
            return user ? QString::fromStdString(EscapeControls(user->UserName)) : QString();
        case kAddress:
            return user ? QString::fromStdString(EscapeControls(user->IP)) : QString();
        case kEnter:
            return when(data->EnterTime);
        case kExitOrIdle:
            // In the list of former connections this column is the exit time, with a question mark
            // while there is none; otherwise it is the idle time, which only users have and which
            // needs the Now callback.
            if (columns_.Former)
                return data->ExitTime != 0 ? when(data->ExitTime) : QStringLiteral("?");
            if (user == nullptr || !columns_.Now)
                return {};
            return QString::fromStdString(DiffTime(user->LastActivity, columns_.Now()));
        case kStatus:
            // An entry without an exit time can already be marked as kicked, and that goes before
            // its entry status or "Open".
            if (data->ExitTime == 0)
                return data->ExitStatus == ConnectionStatus::Kicked
                           ? QString::fromLatin1(StatusText(data->ExitStatus))
                       : columns_.Former ? QStringLiteral("Open")
                                         : QString::fromLatin1(StatusText(data->EnterStatus));
            return QString::fromLatin1(StatusText(data->ExitStatus));
        default:
            return {};
    }
}

QVariant TreeModel::SortKey(const TreeNode& node, int column) const {
    const TTreeNodeCustom* data = node.Level() == 0 ? nullptr : node.Data();
    if (data != nullptr) {
        switch (column) {
            case kEnter:
                // Times are compared as numbers, since their formatted texts need not sort in
                // order of time.
                return data->EnterTime;
            case kExitOrIdle:
                if (columns_.Former)  // still open: after every ended one
                    return data->ExitTime != 0 ? data->ExitTime : 1e12;
                if (const TUser* user = UserOf(node))
                    return -user->LastActivity;  // longest idle last when ascending
                // A number like the users' keys, so that both compare; it comes after the negative
                // ones. Last activity at 100 and 200 gives -100 and -200, so ascending order puts
                // 200 first, then 100, then this.
                return 0.0;
            default:
                break;
        }
    }
    // Lower case, because the proxy compares strings with regard to case by default.
    return column == kName ? NameText(node).toLower() : ColumnText(node, column).toString().toLower();
}

QString TreeModel::FilterText(const TreeNode& node) const {
    if (const TUser* user = UserOf(node)) {
        // The line breaks keep the fields apart: for a user "ann" with the account "bob", a search
        // for "nb" finds nothing.
        return QString::fromStdString(node.Text() + '\n' + user->UserName + '\n' + user->IP + '\n' +
                                      user->HostName);
    }
    // A computer never matches by itself; it stays visible through the rows below it. A file is
    // searched by its full path, not the shortened one on screen.
    return node.Level() == 0 ? QString() : QString::fromStdString(node.Text());
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const Entry* entry = EntryAt(index);
    if (entry == nullptr)
        return {};
    const TreeNode& node = *entry->node;
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            return column == kName ? NameText(node) : ColumnText(node, column);
        case Qt::ToolTipRole:  // the whole text where the view has to shorten it; a file's full path
            if (column != kName)
                return ColumnText(node, column);
            if (node.Level() == 3)
                return QString::fromStdString(EscapeControls(node.Text()));
            return NameText(node);
        case Qt::DecorationRole:
            return column == kName ? QVariant(icons_.Icon(node.ImageIndex, node.OverlayIndex)) : QVariant();
        case ExpandedRole:
            return node.Expanded;
        case SortRole:
            return SortKey(node, column);
        case FilterRole:
            return FilterText(node);
        default:
            return {};
    }
}

TreeProxy::TreeProxy(TreeModel& model, QObject* parent) : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(&model);
    setSortRole(TreeModel::SortRole);
    // Keeps the rows above a match visible, without which a found user would have no computer to
    // hang under.
    setRecursiveFilteringEnabled(true);
    // The tree tells of every change; the proxy re-sorts and re-filters as rows come and go.
    setDynamicSortFilter(true);
}

void TreeProxy::SetFilterText(const QString& text) {
    // A text of blanks alone becomes empty and shows all rows again.
    text_ = text.trimmed();
    invalidateFilter();
}

bool TreeProxy::Matches(const QModelIndex& source) const {
    return model_.data(source, TreeModel::FilterRole).toString().contains(text_, Qt::CaseInsensitive);
}

bool TreeProxy::filterAcceptsRow(int row, const QModelIndex& parent) const {
    // Needed besides being quicker: rows without a parent to match would otherwise depend on how
    // an empty text compares.
    if (text_.isEmpty())
        return true;
    // The row itself, or a user or share above it (so that a user found shows what it had open).
    for (QModelIndex i = model_.index(row, 0, parent); i.isValid(); i = i.parent()) {
        if (Matches(i))
            return true;
    }
    return false;
}

}  // namespace vantry
