#pragma once
// The one way a monitored computer goes on line or off line, with its marks in the views.
namespace vantry {

struct ServerNodeT;
class IMessageBox;

// Off line: overlay 1 on the computer's entry in both trees. On line: the overlays go and the
// agent connection, if the computer has one, is opened again; when that fails the computer
// goes off line again and the user is told.
void SetServerOnline(ServerNodeT& node, bool online, IMessageBox& box);

}  // namespace vantry
