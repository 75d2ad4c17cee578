#pragma once
// The one way a monitored computer goes on line or off line, with its marks in the views.
#include "core/Server.h"

namespace vantry {

struct ServerNodeT;
class IMessageBox;

// Off line: overlay 1 on the computer's entry in both trees and on its server-list row. On
// line: the tree overlays go and the agent connection, if the computer has one, is opened
// again; when that fails the computer goes off line again and the user is told, otherwise the
// row's overlay goes too. The row is marked by rowMark, or when it is empty by the one in the
// computer's context.
void SetServerOnline(ServerNodeT& node, bool online, IMessageBox& box, const ServerRowMark& rowMark = {});

}  // namespace vantry
