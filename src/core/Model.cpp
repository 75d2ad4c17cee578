/*
 * Keeps the server list, both trees and the user count in step: adding a computer creates one
 * TServer, a root in each tree pointing at it, and the record that owns it.
 */
#include "core/Model.h"

#include "core/MainView.h"

namespace vantry {

ConnectionModel::~ConnectionModel() {
    // The trees point at the computers the server list owns: let the trees go first.
    TreeViewCurrent.Clear();
    TreeViewFormer.Clear();
}

void ConnectionModel::SetCurrentUserCount(std::int32_t n) {
    if (n == currentUserCount_)
        return;
    const std::int32_t old = currentUserCount_;
    currentUserCount_ = n;
    // Going from 1 to 2 users keeps the busy icon, so the view is left alone.
    if (n == 0 || (old == 0 && n == 1))
        UpdateAppIcon();
}

ServerNodeT& ConnectionModel::AddComputer(std::string name, std::string password, bool viaAgent) {
    auto server = std::make_unique<TServer>(name, viaAgent, &Context);
    TServer* s = server.get();
    TreeNode& current = TreeViewCurrent.AddRoot(name, s);
    TreeNode& former = TreeViewFormer.AddRoot(name, s);
    // The name is moved only here, after the computer and both roots have taken their copies.
    ServerNodeT* node =
        AddServerNode(ServerList, std::move(name), std::move(password), std::move(server), &former, &current);
    SetNodeIcons(&current, &former, image::kComputer);
    Changed();
    return *node;
}

void ConnectionModel::UpdateAppIcon() {
    view_.SetAppIcon(currentUserCount_ != 0);
}

}  // namespace vantry
