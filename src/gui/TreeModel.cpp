#include "gui/TreeModel.h"

#include "core/Escape.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <functional>

#include "core/Server.h"  // completes the node objects the tree holds

namespace vantry {

namespace {

constexpr int kIconSize = 16;

QPixmap Glyph(const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    draw(p);
    return pixmap;
}

void DrawComputer(QPainter& p) {
    p.setBrush(QColor(150, 200, 240));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 9), 1, 1);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(6.5, 10.5, 3, 2));
    p.drawRect(QRectF(3.5, 12.5, 9, 2));
}

void DrawUser(QPainter& p) {
    p.setBrush(QColor(70, 120, 200));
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
    p.drawRect(QRectF(4.5, 10.5, 7, 4));
}

void DrawFile(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}}));
    p.drawPolyline(QPolygonF({{9.5, 1.5}, {9.5, 4.5}, {12.5, 4.5}}));
}

// A red cross in the lower right corner: the computer cannot be reached.
QPixmap WithOfflineMark(QPixmap pixmap) {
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
    if (image < 0 || static_cast<std::size_t>(image) >= plain_.size())
        return {};
    const auto i = static_cast<std::size_t>(image);
    return overlay == image::kOverlayOffline ? offline_[i] : plain_[i];
}

TreeModel::TreeModel(NodeTree& tree, const NodeIcons& icons, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), icons_(icons) {
    for (const auto& root : tree.Roots())
        root_.children.push_back(Mirror(*root, &root_));
    tree_.SetListener(this);
}

TreeModel::~TreeModel() {
    tree_.SetListener(nullptr);
}

void TreeModel::SetLocalComputerText(const QString& text) {
    localText_ = text;
    for (const auto& root : root_.children) {
        if (root->node->Text().empty()) {
            const QModelIndex i = IndexOf(*root);
            emit dataChanged(i, i, {Qt::DisplayRole});
        }
    }
}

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

int TreeModel::RowOf(const Entry& entry) const {
    const auto& siblings = entry.parent->children;
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [&](const auto& e) { return e.get() == &entry; });
    return static_cast<int>(it - siblings.begin());
}

QModelIndex TreeModel::IndexOf(const Entry& entry) const {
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
    parent->children.push_back(Mirror(node, parent));
    endInsertRows();
}

void TreeModel::NodeRemoving(TreeNode& node) {
    Entry* entry = EntryOf(&node);
    if (entry == nullptr)
        return;
    Entry* parent = entry->parent;
    const int row = RowOf(*entry);
    removing_ = true;
    beginRemoveRows(IndexOf(*parent), row, row);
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
    emit dataChanged(i, i, {Qt::DecorationRole, ExpandedRole});
    if (entry->expanded != node.Expanded) {
        entry->expanded = node.Expanded;
        emit ExpandedChanged(i, node.Expanded);
    }
}

void TreeModel::SelectionChanged(TreeNode* selected) {
    emit SelectedChanged(IndexOf(selected));
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent))
        return {};
    const Entry* p = parent.isValid() ? EntryAt(parent) : &root_;
    return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    const Entry* entry = EntryAt(child);
    if (entry == nullptr || entry->parent == &root_)
        return {};
    return IndexOf(*entry->parent);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    const Entry* p = parent.isValid() ? EntryAt(parent) : &root_;
    return static_cast<int>(p->children.size());
}

int TreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const Entry* entry = EntryAt(index);
    if (entry == nullptr)
        return {};
    const TreeNode& node = *entry->node;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole text where the view has to shorten it
            if (node.Level() == 0 && node.Text().empty())
                return localText_;
            return QString::fromStdString(EscapeControls(node.Text()));
        case Qt::DecorationRole:
            return icons_.Icon(node.ImageIndex, node.OverlayIndex);
        case ExpandedRole:
            return node.Expanded;
        default:
            return {};
    }
}

}  // namespace vantry
