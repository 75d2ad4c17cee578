#pragma once
// The Shares tab's share list with its properties rules, and the two shell actions of the
// connection views: opening a client computer's network folder and opening a file.
#include <chrono>
#include <string>
#include <vector>

#include "core/MainView.h"
#include "core/ServerList.h"
#include "netinfo/Computers.h"

namespace vantry {

class IMessageBox;
class IProcessRunner;
class ConnectionModel;

// One row of the share list: the folder path (or queue) as caption, image 2 for a folder and 3
// for a print queue, the share's name and comment.
struct ShareRow {
    std::string Path;
    int Image = 0;
    std::string Name;
    std::string Remark;
    bool operator==(const ShareRow&) const = default;
};

// The share list after a change event of the server list: the shares of the selected row's
// computer, in the order the computer lists them, folders and print queues only. Empty unless
// the event is a change of selection and the row is selected (non-null) and not marked off
// line. A failed release of the listing throws DiagnosticFailure.
std::vector<ShareRow> ServerListViewChange(const ServerChain& servers, bool selectionChanged,
                                           const ServerListRow* selected);

// The path "&Share properties" shows: a folder path ends with a slash (the root "/" stays as it
// is); a print queue's name is passed unchanged.
std::string SharePropertiesPath(const ShareRow& row);

// "&Share properties" is offered for the local computer's shares only.
bool SharePropertiesEnabled(const ServerListRow* selected);

// Results of the shell, with the meanings the messages below give them.
namespace shellerr {
constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kShareViolation = 26;
constexpr int kTimedOut = 28;
constexpr int kNoAssociation = 31;  // the target is there, but no program is set to open it
}  // namespace shellerr

inline constexpr const char* kNoProgramForFile =
    "No program is set to open this file: choose one for its type in your desktop's settings (or "
    "xdg-mime default PROGRAM.desktop TYPE).";
inline constexpr const char* kNoProgramForComputer =
    "No program is set to open network folders (smb://): install a file manager that opens them (for "
    "one, Nautilus with gvfs-backends, or Dolphin with kio-extras).";

// Opens something with the desktop's default action and says how that went.
class IShell {
  public:
    virtual ~IShell() = default;
    virtual int OpenUrl(const std::string& url) = 0;
    virtual int OpenPath(const std::string& path) = 0;
};

// xdg-open, run from an argument vector; it waits at most `timeout` for xdg-open to return.
class XdgShell final : public IShell {
  public:
    explicit XdgShell(IProcessRunner& runner, std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : runner_(runner), timeout_(timeout) {}
    // xdg-open's time-out is kTimedOut; a missing xdg-open, a desktop tool it lacks or an action
    // that failed kNoAssociation; its other failures kPathNotFound.
    int OpenUrl(const std::string& url) override;
    // As OpenUrl; a path that does not exist is kFileNotFound, one that cannot be reached
    // kPathNotFound or kAccessDenied, without starting xdg-open.
    int OpenPath(const std::string& path) override;

  private:
    int Run(const std::string& target, bool isFile);

    IProcessRunner& runner_;
    std::chrono::milliseconds timeout_;
};

// Opens smb://NAME/ for a client computer. A name that is not a host name or an address gives
// "Path not found" without asking the shell.
void OpenComputer(IShell& shell, IMessageBox& box, const std::string& clientName);
// Opens a file a client holds open.
void OpenFile(IShell& shell, IMessageBox& box, const std::string& path);

// "Open computer" and "&Open" on the connection views: the selected entry of the view on the
// active page (current connections when that page is active, else former connections), when
// it is a user, or a file, respectively.
void OpenSelectedComputer(const ConnectionModel& model, Page activePage, IShell& shell, IMessageBox& box);
void OpenSelectedFile(const ConnectionModel& model, Page activePage, IShell& shell, IMessageBox& box);

}  // namespace vantry
