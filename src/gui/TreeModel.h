#pragma once
// A Qt item model over one node tree. The tree stays the truth; the model keeps a mirror of the
// tree's shape so that Qt sees every row change announced before it is made (the tree tells of
// an added node only after adding it, and of a removed one only before removing it).
#include <QAbstractItemModel>
#include <QIcon>
#include <QString>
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

class TreeModel final : public QAbstractItemModel, private TreeListener {
    Q_OBJECT
  public:
    // Whether the node is expanded in its tree (bool).
    static constexpr int ExpandedRole = Qt::UserRole + 1;

    // Becomes the tree's listener until destroyed; neither the tree nor the icons are owned, and
    // both must outlive the model.
    TreeModel(NodeTree& tree, const NodeIcons& icons, QObject* parent = nullptr);
    ~TreeModel() override;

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

    NodeTree& tree_;
    const NodeIcons& icons_;
    QString localText_;
    Entry root_;
    bool removing_ = false;
    std::unordered_map<const TreeNode*, Entry*> entries_;
};

}  // namespace vantry
