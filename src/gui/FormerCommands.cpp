#include "gui/FormerCommands.h"

#include <functional>
#include <string>
#include <vector>

#include "core/MainView.h"
#include "core/Model.h"
#include "core/Server.h"
#include "core/ServerList.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

void ShowFormerCount(FormerCommandsEnv& env) {
    if (env.View.ActivePage() == Page::FormerConnections)
        env.View.SetStatusPanel(1, "Number of former users: " + std::to_string(env.Model.FormerUserCount));
}

// Every node below the roots' level too, in tree order.
void CollectInTreeOrder(const std::vector<std::unique_ptr<TreeNode>>& nodes, std::vector<TreeNode*>& out) {
    for (const auto& node : nodes) {
        out.push_back(node.get());
        CollectInTreeOrder(node->Children(), out);
    }
}

}  // namespace

void DeleteUserFromConnectionList(FormerCommandsEnv& env) {
    NodeTree& former = env.Model.TreeViewFormer;
    TreeNode* node = former.Selected();
    if (node == nullptr || node->Level() != 1 || node->Parent() == nullptr)
        return;
    const auto* user = dynamic_cast<const TUser*>(node->Data());
    if (user == nullptr)
        return;
    // The open connection of that client is the entry the server list still points at.
    const ServerNodeT* computer = FindServerNode(env.Model.ServerList, node->Parent()->Text());
    const UserNodeT* open = computer ? FindUserNode(computer->Users, node->Text()) : nullptr;
    if (open != nullptr && open->User != nullptr && open->User->EnterTime == user->EnterTime) {
        env.Box.Show(BoxKind::Information, kActiveUserText);
        return;
    }
    // The tree releases the objects of the node and of everything below it.
    former.Delete(*node);
    --env.Model.FormerUserCount;
    ShowFormerCount(env);
    env.Panels.ShowSelection(WhichTree::Former);
}

void ClearFormerConnections(FormerCommandsEnv& env) {
    if (env.Box.Show(BoxKind::Question, kClearQuestion) != BoxAnswer::Yes)
        return;
    NodeTree& former = env.Model.TreeViewFormer;
    std::vector<TreeNode*> nodes;
    CollectInTreeOrder(former.Roots(), nodes);
    // From the last to the first: children go before their parents, so no pointer held here
    // outlives its node.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        TreeNode* node = *it;
        const TTreeNodeCustom* object = node->Data();
        if (node->Level() == 0 || (object != nullptr && object->ExitTime == 0))
            continue;
        former.Delete(*node);
    }
    env.Model.FormerUserCount = env.Model.CurrentUserCount();
    ShowFormerCount(env);
    former.Select(former.First());
    env.Panels.ShowSelection(WhichTree::Former);
}

void CollapseFormerConnections(FormerCommandsEnv& env) {
    NodeTree& former = env.Model.TreeViewFormer;
    std::vector<TreeNode*> nodes;
    CollectInTreeOrder(former.Roots(), nodes);
    for (TreeNode* node : nodes)
        former.SetExpanded(*node, false);
    if (former.Selected() != nullptr)
        env.Panels.ShowInfo(WhichTree::Former);
}

}  // namespace vantry
