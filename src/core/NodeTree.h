#pragma once
// A plain tree of nodes that the windows render: levels 0 computer, 1 user, 2 share, 3 file.
// A node carries a connection object; a tree built to own its objects releases an object
// exactly when its node goes (or FreeSubtreeData runs).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vantry {

class TTreeNodeCustom;
class NodeTree;

// Node images of the main window's image list.
namespace image {
constexpr int kComputer = 0;
constexpr int kUser = 1;
constexpr int kDiskShare = 2;
constexpr int kPrintShare = 3;
constexpr int kFile = 4;
constexpr int kOverlayNone = -1;
constexpr int kOverlayOffline = 1;  // overlay image 1 (image 6)
}  // namespace image

class TreeNode {
  public:
    const std::string& Text() const { return text_; }
    int Level() const { return level_; }
    TreeNode* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<TreeNode>>& Children() const { return children_; }
    std::size_t Count() const { return children_.size(); }
    TTreeNodeCustom* Data() const { return data_; }
    NodeTree& Tree() const { return *tree_; }

    int ImageIndex = image::kComputer;
    int SelectedIndex = image::kComputer;
    int OverlayIndex = image::kOverlayNone;
    bool Expanded = false;

  private:
    friend class NodeTree;
    friend void FreeSubtreeData(TreeNode& node);
    TreeNode(NodeTree& tree, TreeNode* parent, std::string text, TTreeNodeCustom* data, bool owns);

    NodeTree* tree_;
    TreeNode* parent_;
    int level_;
    std::string text_;
    TTreeNodeCustom* data_;
    std::unique_ptr<TTreeNodeCustom> owned_;
    std::vector<std::unique_ptr<TreeNode>> children_;
};

// What a window rendering a tree is told.
class TreeListener {
  public:
    virtual ~TreeListener() = default;
    virtual void NodeAdded(TreeNode& node) = 0;
    virtual void NodeRemoving(TreeNode& node) = 0;
    virtual void NodeChanged(TreeNode& node) = 0;  // image, overlay or expansion
    virtual void SelectionChanged(TreeNode* selected) = 0;
};

class NodeTree {
  public:
    // ownsObjects: the tree releases the objects of the non-root nodes it holds.
    explicit NodeTree(bool ownsObjects) : ownsObjects_(ownsObjects) {}
    ~NodeTree();
    NodeTree(const NodeTree&) = delete;
    NodeTree& operator=(const NodeTree&) = delete;

    // New nodes are appended as the last child (or last root). Root objects are never owned.
    TreeNode& AddRoot(std::string text, TTreeNodeCustom* data);
    TreeNode& AddChild(TreeNode& parent, std::string text, TTreeNodeCustom* data);
    // Removes the node with its subtree; owned objects go with their nodes.
    void Delete(TreeNode& node);
    void Clear();

    const std::vector<std::unique_ptr<TreeNode>>& Roots() const { return roots_; }
    TreeNode* First() const { return roots_.empty() ? nullptr : roots_.front().get(); }
    std::size_t NodeCount() const { return nodeCount_; }

    TreeNode* Selected() const { return selected_; }
    void Select(TreeNode* node);

    void SetImage(TreeNode& node, int image);
    void SetOverlay(TreeNode& node, int overlay);
    void SetExpanded(TreeNode& node, bool expanded);
    // Expands every ancestor so the node can be seen.
    void MakeVisible(TreeNode& node);
    void FullExpand();

    void SetListener(TreeListener* listener) { listener_ = listener; }

  private:
    void Forget(TreeNode& node);
    std::vector<std::unique_ptr<TreeNode>>& SiblingsOf(TreeNode& node);

    bool ownsObjects_;
    std::vector<std::unique_ptr<TreeNode>> roots_;
    std::size_t nodeCount_ = 0;
    TreeNode* selected_ = nullptr;
    TreeListener* listener_ = nullptr;
};

// Releases the objects of every descendant of the node; the node's own object and all nodes
// stay (their Data() becomes null).
void FreeSubtreeData(TreeNode& node);
// Sets ExitStatus Kicked on the object of every descendant of the node.
void MarkSubtreeKicked(TreeNode& node);
// Gives each present node the image as its normal and selected image.
void SetNodeIcons(TreeNode* current, TreeNode* former, int image);

}  // namespace vantry
