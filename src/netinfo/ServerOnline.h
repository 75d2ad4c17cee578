#pragma once
// The one way a monitored computer goes on line or off line, with its marks in the views.
#include <functional>
#include <string>

namespace vantry {

struct ServerNodeT;
class IMessageBox;

// Puts the overlay (image::kOverlayOffline or image::kOverlayNone) on the server-list row whose
// caption is the computer's name; a list without such a row ignores it.
using ServerRowMark = std::function<void(const std::string& caption, int overlay)>;

// The row mark used when a caller gives none: the window that shows the server list installs
// it once at start (main thread), so the refresh cycle and the agent connections mark the row
// too. An empty function removes it.
void InstallServerRowMark(ServerRowMark mark);

// Off line: overlay 1 on the computer's entry in both trees and on its server-list row. On
// line: the tree overlays go and the agent connection, if the computer has one, is opened
// again; when that fails the computer goes off line again and the user is told, otherwise the
// row's overlay goes too.
void SetServerOnline(ServerNodeT& node, bool online, IMessageBox& box, const ServerRowMark& rowMark = {});

}  // namespace vantry
