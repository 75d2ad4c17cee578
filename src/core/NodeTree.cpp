/*
 * Maintains a tree of nodes and tells an optional listener about each change, so that a window can
 * mirror it. Changes go through NodeTree's methods, which keep the node count, the selection and
 * the listener in step; writing a node's public fields directly would skip the notice. Parents own
 * their child nodes, while the connection objects are owned only by the non-root nodes of a tree
 * built to own them.
 */
#include "core/NodeTree.h"

#include <algorithm>
#include <functional>

#include "core/Server.h"

namespace vantry {

// data_ is set in both kinds of tree, but owned_ holds the same pointer only when this node must
// release the object. Passing owns for an object that another node already owns would free it
// twice.
TreeNode::TreeNode(NodeTree& tree, TreeNode* parent, std::string text, TTreeNodeCustom* data, bool owns)
    : tree_(&tree),
      parent_(parent),
      level_(parent ? parent->level_ + 1 : 0),
      text_(std::move(text)),
      data_(data),
      owned_(owns ? data : nullptr) {}

NodeTree::~NodeTree() {
    // No listener calls while the tree itself goes.
    listener_ = nullptr;
    Clear();
}

TreeNode& NodeTree::AddRoot(std::string text, TTreeNodeCustom* data) {
    // The constructor is private and NodeTree is a friend, so the node is created with new here;
    // std::make_unique could not reach it.
    roots_.push_back(std::unique_ptr<TreeNode>(new TreeNode(*this, nullptr, std::move(text), data, false)));
    ++nodeCount_;
    TreeNode& node = *roots_.back();
    if (listener_)
        listener_->NodeAdded(node);
    return node;
}

TreeNode& NodeTree::AddChild(TreeNode& parent, std::string text, TTreeNodeCustom* data) {
    parent.children_.push_back(
        std::unique_ptr<TreeNode>(new TreeNode(*this, &parent, std::move(text), data, ownsObjects_)));
    ++nodeCount_;
    TreeNode& node = *parent.children_.back();
    if (listener_)
        listener_->NodeAdded(node);
    return node;
}

std::vector<std::unique_ptr<TreeNode>>& NodeTree::SiblingsOf(TreeNode& node) {
    return node.parent_ ? node.parent_->children_ : roots_;
}

// Works through the subtree before any node is destroyed, children first, so that selected_ cannot
// be left pointing at a deleted node. Deleting a user with two shares and no files lowers the
// count by 3.
void NodeTree::Forget(TreeNode& node) {
    for (auto& child : node.children_)
        Forget(*child);
    if (selected_ == &node) {
        selected_ = nullptr;
        if (listener_)
            listener_->SelectionChanged(nullptr);
    }
    --nodeCount_;
}

void NodeTree::Delete(TreeNode& node) {
    // The listener hears of the removal once, for the top node only, while the whole subtree and
    // its objects still exist.
    if (listener_)
        listener_->NodeRemoving(node);
    Forget(node);
    auto& siblings = SiblingsOf(node);
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == &node; });
    if (it != siblings.end())
        siblings.erase(it);
}

void NodeTree::Clear() {
    while (!roots_.empty())
        Delete(*roots_.back());
}

void NodeTree::Select(TreeNode* node) {
    if (selected_ == node)
        return;
    selected_ = node;
    if (listener_)
        listener_->SelectionChanged(node);
}

// Notifies even when the image is unchanged, unlike SetOverlay and SetExpanded.
void NodeTree::SetImage(TreeNode& node, int image) {
    node.ImageIndex = image;
    node.SelectedIndex = image;
    if (listener_)
        listener_->NodeChanged(node);
}

void NodeTree::SetOverlay(TreeNode& node, int overlay) {
    if (node.OverlayIndex == overlay)
        return;
    node.OverlayIndex = overlay;
    if (listener_)
        listener_->NodeChanged(node);
}

void NodeTree::SetExpanded(TreeNode& node, bool expanded) {
    if (node.Expanded == expanded)
        return;
    node.Expanded = expanded;
    if (listener_)
        listener_->NodeChanged(node);
}

void NodeTree::MakeVisible(TreeNode& node) {
    for (TreeNode* p = node.parent_; p != nullptr; p = p->parent_)
        SetExpanded(*p, true);
}

void NodeTree::FullExpand() {
    std::function<void(TreeNode&)> expand = [&](TreeNode& n) {
        if (!n.children_.empty())
            SetExpanded(n, true);
        for (auto& c : n.children_)
            expand(*c);
    };
    for (auto& r : roots_)
        expand(*r);
}

void FreeSubtreeData(TreeNode& node) {
    // Starts at the children, so the node passed in keeps its object. Nodes that own nothing keep
    // their data_ pointer, but the walk still goes down through them.
    for (auto& child : node.children_) {
        // Only the owning tree releases; in the other tree the nodes merely point.
        if (child->owned_) {
            child->owned_.reset();
            child->data_ = nullptr;
        }
        FreeSubtreeData(*child);
    }
}

void MarkSubtreeKicked(TreeNode& node) {
    for (auto& child : node.Children()) {
        if (child->Data())
            child->Data()->ExitStatus = ConnectionStatus::Kicked;
        MarkSubtreeKicked(*child);
    }
}

void SetNodeIcons(TreeNode* current, TreeNode* former, int image) {
    if (current)
        current->Tree().SetImage(*current, image);
    if (former)
        former->Tree().SetImage(*former, image);
}

}  // namespace vantry
