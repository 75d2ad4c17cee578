#include "gui/TreeMenu.h"

#include "core/NodeTree.h"
#include "core/Server.h"

namespace vantry {

TreeMenuChoice TreeRightPress(NodeTree& tree, TreeNode* under) {
    if (under != nullptr)
        tree.Select(under);
    TreeMenuChoice choice;
    TreeNode* selected = tree.Selected();
    if (selected == nullptr)
        return choice;
    choice.HasSelection = true;
    const TTreeNodeCustom* object = selected->Data();
    choice.DeleteEnabled = object != nullptr && object->ExitTime != 0;
    choice.DisconnectEnabled = object != nullptr && object->ExitTime == 0;
    if (const auto* user = dynamic_cast<const TUser*>(object)) {
        // The flag first: a worker fills the lines before it sets it.
        choice.TraceRouteEnabled = user->HasTraceRoute.load(std::memory_order_acquire) &&
                                   user->TraceRouteText && !user->TraceRouteText->empty();
        choice.WhoisEnabled =
            user->HasWhois.load(std::memory_order_acquire) && user->WhoisText && !user->WhoisText->empty();
    }
    // Only a press on the selected node itself opens a menu: on empty space nothing opens, even
    // with a selection.
    if (under == nullptr || under != selected || object == nullptr)
        return choice;
    if (dynamic_cast<const TUser*>(object) != nullptr) {
        choice.Menu = TreeMenuKind::User;
    } else if (dynamic_cast<const TFile*>(object) != nullptr) {
        choice.Menu = TreeMenuKind::File;
    }
    return choice;
}

}  // namespace vantry
