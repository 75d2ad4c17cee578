#pragma once
// Which context menu a right press on a connection tree opens, and what in it can be used.
namespace vantry {

class NodeTree;
class TreeNode;

enum class TreeMenuKind { None, User, File };

struct TreeMenuChoice {
    TreeMenuKind Menu = TreeMenuKind::None;
    bool HasSelection = false;
    // "Delete user from connection list": only an entry that has ended can go.
    bool DeleteEnabled = false;
    // "Disconnect user": only an entry that is still connected.
    bool DisconnectEnabled = false;
    // The trace-route item and "Whois": a user whose flag is set and whose lines are not empty.
    bool TraceRouteEnabled = false;
    bool WhoisEnabled = false;
};

// The right press on `under` (the node at the mouse, or null for empty space): selects that node,
// then the user menu for a user node and the file menu for a file node; none for anything else.
TreeMenuChoice TreeRightPress(NodeTree& tree, TreeNode* under);

}  // namespace vantry
