#pragma once
// The commands that tidy the history of former connections: delete one user, clear everything
// that has ended, collapse the tree. Plain logic over the model; the window supplies the boxes.
#include "core/InfoPanel.h"

namespace vantry {

class ConnectionModel;
class IMainView;
class IMessageBox;

inline constexpr const char* kActiveUserText = "You cannot delete an active user";
inline constexpr const char* kClearQuestion = "Are you sure?";

struct FormerCommandsEnv {
    ConnectionModel& Model;
    InfoPanels& Panels;
    IMainView& View;
    IMessageBox& Box;
};

// DeleteuserfromconnectionlistClick: the user selected in the former tree goes with its shares
// and files, unless it is the open connection (then the user is told why not). Anything but a
// user node selected: nothing happens.
void DeleteUserFromConnectionList(FormerCommandsEnv& env);

// ClearformerconnectionsClick: after a Yes, every former entry that has ended goes; computers and
// open connections stay, and the former-user count becomes the current-user count.
void ClearFormerConnections(FormerCommandsEnv& env);

// CollapseformerconnectionsClick: every node of the former tree collapsed, the selection's
// information shown again.
void CollapseFormerConnections(FormerCommandsEnv& env);

}  // namespace vantry
