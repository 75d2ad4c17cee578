#pragma once
// The monitored computers as the user sees and changes them: the connection check with its
// password loop, the server list on the Shares tab, reconnecting and deleting a computer.
#include <functional>
#include <string>
#include <vector>

#include "core/NodeTree.h"
#include "core/ServerList.h"
#include "netinfo/ServerOnline.h"

namespace vantry {

class ConnectionModel;
class Dispatcher;
class IAdminShare;
class ILog;
class IMainView;
class IMessageBox;

// One row of the server list: the computer's name, the computer image, overlay 1 when off line.
struct ServerListRow {
    std::string Caption;
    int Image = image::kComputer;
    int Overlay = image::kOverlayNone;
    bool operator==(const ServerListRow&) const = default;
};

// What the "Password" dialog gave: Accepted for OK, false when it was cancelled.
struct PasswordEntry {
    bool Accepted = false;
    std::string First, Second;
};

// Shows a fresh "Password" dialog, modally, and returns once it is closed.
class IPasswordPrompt {
  public:
    virtual ~IPasswordPrompt() = default;
    virtual PasswordEntry Ask() = 0;
};

// The server list as a window shows it.
struct ServerListHooks {
    // Empty the list, show these rows, select the first (which lists its shares).
    std::function<void(const std::vector<ServerListRow>& rows)> Show;
    // The overlay of the row with that caption.
    ServerRowMark Mark;
    // Remove the row with that caption.
    std::function<void(const std::string& caption)> Remove;
};

struct ComputersEnv {
    ConnectionModel& Model;
    IMainView& View;
    IMessageBox& Box;
    Dispatcher& Dispatch;
    IAdminShare& Admin;
    IPasswordPrompt& Prompt;
    ServerListHooks List;
    ILog* Log = nullptr;  // why a computer could not be checked; none: not told
    // A computer was just added, before anything is asked of it (how it is read is decided here).
    std::function<void(ServerNodeT&)> Added{};
};

// The main log's line when the check of a named computer failed (not for a refused password,
// which is asked again): what happened and what to do.
std::string AdminFailureText(const std::string& name, int result);

// The server list's rows: one per computer, sorted by caption, so the local computer (empty
// caption) comes first.
std::vector<ServerListRow> SharesTabEnter(const ServerChain& servers);

// Rebuilds the server list, then checks the computer's administrative connection with its
// password. A refused password asks for a new one until the user gives two equal entries or
// cancels; a named computer that cannot be reached goes off line. The local computer's state
// never changes here, and a successful check leaves any computer's state as it was.
void ADMINConnect(ComputersEnv& env, ServerNodeT& node);

// "&Connect to server" for the selected row: on line again, then the check.
void ConnectToServer(ComputersEnv& env, const std::string& caption);

// "&Delete server" for the selected row: its open connections end without being remembered,
// its remembered ones go, and it leaves both trees, the server list and the model.
void DeleteServer(ComputersEnv& env, const std::string& caption);

}  // namespace vantry
