/*
 * Sets a computer's Online flag and keeps the marks on its tree entries and its list row in step
 * with it. Going on line clears the tree marks and then reopens the agent stream, if there is one.
 * When that fails, the same function runs again with false to put the marks back before the user
 * is told.
 */
#include "netinfo/ServerOnline.h"

#include "core/NodeTree.h"
#include "core/ServerList.h"
#include "platform/AgentStream.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

void SetTreeMarks(ServerNodeT& node, int overlay) {
    // Either entry may be null, and is then passed over.
    for (TreeNode* entry : {node.CurrentNode, node.FormerNode}) {
        if (entry)
            entry->Tree().SetOverlay(*entry, overlay);
    }
}

void SetRowMark(const ServerNodeT& node, int overlay, const ServerRowMark& given) {
    // A given callback replaces the context's own; the two are not both called.
    if (given) {
        given(node.Name, overlay);
        return;
    }
    const ServerContext* context = node.Server ? node.Server->Context : nullptr;
    if (context != nullptr && context->RowMark)
        context->RowMark(node.Name, overlay);
}

}  // namespace

void SetServerOnline(ServerNodeT& node, bool online, IMessageBox& box, const ServerRowMark& rowMark) {
    node.Online = online;
    if (!online) {
        SetTreeMarks(node, image::kOverlayOffline);
        SetRowMark(node, image::kOverlayOffline, rowMark);
        return;
    }
    SetTreeMarks(node, image::kOverlayNone);
    TServer* server = node.Server.get();
    // The hook runs ahead of Reopen, and only for a computer that has a stream.
    if (server && server->AgentStream && server->Context && server->Context->BeforeLiveUse)
        server->Context->BeforeLiveUse(*server);
    // The nested call goes one level deep at most, since the off-line branch returns before it
    // reaches the stream. A computer without a stream skips this and stays on line.
    if (server && server->AgentStream && !server->AgentStream->Reopen()) {
        SetServerOnline(node, false, box, rowMark);
        // The name alone is empty for this computer: say which, and why, with the fix.
        const std::string why = server->AgentStream->OpenFailure();
        box.Show(BoxKind::Information, "Daemon is not working correctly on " +
                                           (node.Name.empty() ? std::string("this computer") : node.Name) +
                                           (why.empty() ? std::string() : ": " + why));
        return;
    }
    // The row loses its mark only now: an unmarked row lists shares, which needs the agent.
    SetRowMark(node, image::kOverlayNone, rowMark);
}

}  // namespace vantry
