#pragma once
// A Qt item model over one node tree. The tree stays the truth; the model keeps a mirror of the
// tree's shape so that Qt sees every row change announced before it is made (the tree tells of
// an added node only after adding it, and of a removed one only before removing it).
#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/NodeTree.h"

namespace vantry {

// The pictures of the node images (image::kComputer ... image::kFile), with the overlay on top.
class NodeIcons {
  public:
    virtual ~NodeIcons() = default;
    virtual QIcon Icon(int image, int overlay) const = 0;
};

// Small glyphs drawn at start; stand-ins until the program ships its own pictures.
class DrawnNodeIcons final : public NodeIcons {
  public:
    DrawnNodeIcons();
    QIcon Icon(int image, int overlay) const override;

  private:
    std::vector<QIcon> plain_, offline_;
};

// What the columns beside the name need: which tree it is, the time now (the idle time grows)
// and how a moment is written. Either function may be empty: the column shows nothing then.
struct TreeColumns {
    bool Former = false;
    std::function<double()> Now{};
    std::function<QString(double)> DateTime{};
};

class TreeModel final : public QAbstractItemModel, private TreeListener {
    Q_OBJECT
  public:
    // Whether the node is expanded in its tree (bool).
    static constexpr int ExpandedRole = Qt::UserRole + 1;
    // What a column sorts by: a number for times, the text otherwise.
    static constexpr int SortRole = Qt::UserRole + 2;
    // The text the filter of the former connections looks in (address, account, share or file).
    static constexpr int FilterRole = Qt::UserRole + 3;
    enum Column { kName, kAccount, kAddress, kEnter, kExitOrIdle, kStatus, kColumns };

    // Becomes the tree's listener until destroyed; neither the tree nor the icons are owned, and
    // both must outlive the model.
    TreeModel(NodeTree& tree, const NodeIcons& icons, QObject* parent = nullptr);
    TreeModel(NodeTree& tree, const NodeIcons& icons, TreeColumns columns, QObject* parent = nullptr);
    ~TreeModel() override;

    // The times and states of every row may have moved on (after a tick).
    void RefreshColumns();

    // The text shown for a computer added without a name (the local computer).
    void SetLocalComputerText(const QString& text);

    QModelIndex IndexOf(const TreeNode* node) const;
    TreeNode* NodeAt(const QModelIndex& index) const;
    // True while the rows of a node that goes are being removed.
    bool RemovingRows() const { return removing_; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  signals:
    // The tree expanded or collapsed the node; views follow.
    void ExpandedChanged(const QModelIndex& index, bool expanded);
    // The tree's selection moved (an invalid index: nothing selected).
    void SelectedChanged(const QModelIndex& index);

  private:
    struct Entry {
        TreeNode* node = nullptr;
        Entry* parent = nullptr;
        bool expanded = false;
        std::vector<std::unique_ptr<Entry>> children;
    };

    void NodeAdded(TreeNode& node) override;
    void NodeRemoving(TreeNode& node) override;
    void NodeChanged(TreeNode& node) override;
    void SelectionChanged(TreeNode* selected) override;

    std::unique_ptr<Entry> Mirror(TreeNode& node, Entry* parent);
    void Unindex(const Entry& entry);
    Entry* EntryOf(const TreeNode* node) const;
    Entry* EntryAt(const QModelIndex& index) const;
    int RowOf(const Entry& entry) const;
    QModelIndex IndexOf(const Entry& entry) const;

    QString NameText(const TreeNode& node) const;
    QVariant ColumnText(const TreeNode& node, int column) const;
    QVariant SortKey(const TreeNode& node, int column) const;
    QString FilterText(const TreeNode& node) const;
    void RefreshBelow(const QModelIndex& parent);

    NodeTree& tree_;
    const NodeIcons& icons_;
    TreeColumns columns_;
    QString localText_;
    Entry root_;
    bool removing_ = false;
    std::unordered_map<const TreeNode*, Entry*> entries_;
};

// The view's side of a tree: sorted by the column the user clicked (none at first: the tree's own
// order), and, for the former connections, filtered by a text. A row stays when it, or the user
// above it, or anything below it holds the text; the computers stay above what stays.
class TreeProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit TreeProxy(TreeModel& model, QObject* parent = nullptr);
    TreeModel& Source() const { return model_; }
    void SetFilterText(const QString& text);
    QString FilterText() const { return text_; }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

  private:
    bool Matches(const QModelIndex& source) const;

    TreeModel& model_;
    QString text_;
};

}  // namespace vantry
