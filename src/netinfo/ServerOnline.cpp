#include "netinfo/ServerOnline.h"

#include "core/NodeTree.h"
#include "core/ServerList.h"
#include "netinfo/AgentStream.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

void SetTreeMarks(ServerNodeT& node, int overlay) {
    for (TreeNode* entry : {node.CurrentNode, node.FormerNode}) {
        if (entry) entry->Tree().SetOverlay(*entry, overlay);
    }
}

}  // namespace

void SetServerOnline(ServerNodeT& node, bool online, IMessageBox& box) {
    node.Online = online;
    if (!online) {
        SetTreeMarks(node, image::kOverlayOffline);
        return;
    }
    SetTreeMarks(node, image::kOverlayNone);
    TServer* server = node.Server.get();
    if (server && server->AgentStream && !server->AgentStream->Reopen()) {
        SetServerOnline(node, false, box);
        box.Show(BoxKind::Information, "Daemon is not working correctly on " + node.Name);
    }
}

}  // namespace vantry
