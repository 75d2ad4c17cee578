/*
 * Builds the share rows for the selected computer and opens computers or files picked in the
 * connection trees. For shares, the selected row's caption leads to the server node, whose listing
 * is opened, filtered and released in one call. For opening, the selected tree entry is checked
 * for its level and its text handed to an IShell; XdgShell turns the outcome of xdg-open into a
 * shellerr code, and OpenComputer and OpenFile turn that code into a message. Success shows
 * nothing.
 */
#include "netinfo/SharesView.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "core/Diagnostic.h"
#include "core/Model.h"
#include "core/NodeTree.h"
#include "netinfo/ServerQuery.h"
#include "platform/AdminShare.h"
#include "platform/MessageBox.h"
#include "platform/NetString.h"
#include "platform/ProcessRunner.h"

namespace vantry {

namespace {

constexpr std::int16_t kDiskShare = 0;
constexpr std::int16_t kPrintQueue = 1;

// xdg-open's own exit codes: a file that does not exist, a tool it needs that is missing, an
// action that failed (nothing opened it).
constexpr int kXdgFileMissing = 2;
constexpr int kXdgToolMissing = 3;
constexpr int kXdgActionFailed = 4;

void Tell(IMessageBox& box, const char* text) {
    box.Show(BoxKind::Information, text);
}

// The messages both actions share.
bool TellCommon(IMessageBox& box, int result) {
    switch (result) {
        case shellerr::kPathNotFound:
            Tell(box, "Path not found");
            return true;
        case shellerr::kAccessDenied:
        case shellerr::kTimedOut:
            Tell(box, "Computer is not accessible");
            return true;
        case shellerr::kShareViolation:
            Tell(box, "Share violation");
            return true;
        default:
            return false;
    }
}

const TreeNode* SelectedOfActiveView(const ConnectionModel& model, Page activePage) {
    const NodeTree& tree =
        activePage == Page::CurrentConnections ? model.TreeViewCurrent : model.TreeViewFormer;
    return tree.Selected();
}

// Tree depths of the entries the two actions accept; a selection at another level is ignored
// without a message.
constexpr int kUserLevel = 1;
constexpr int kFileLevel = 3;

}  // namespace

std::vector<ShareRow> ServerListViewChange(const ServerChain& servers, bool selectionChanged,
                                           const ServerListRow* selected) {
    std::vector<ShareRow> rows;
    // An off-line row returns here, before any query is sent to its computer.
    if (!selectionChanged || selected == nullptr || selected->Overlay == image::kOverlayOffline)
        return rows;
    ServerNodeT* node = FindServerNode(servers, selected->Caption);
    if (node == nullptr || !node->Server)
        return rows;
    TServer& s = *node->Server;
    const std::int32_t n = SharesInit(s, ToNetString(node->Name));
    for (std::int32_t i = 0; i < n; ++i) {
        // The unsigned type is read as a signed 16-bit value, the type of the two constants. For
        // example, 0x8000 becomes -32768, matches neither and is skipped before its texts are
        // queried.
        const auto type = static_cast<std::int16_t>(ShareType(s, i));
        if (type != kDiskShare && type != kPrintQueue)
            continue;
        rows.push_back({SharePath(s, i), type == kDiskShare ? image::kDiskShare : image::kPrintShare,
                        ShareName(s, i), ShareRemark(s, i)});
    }
    // An empty listing (n is 0) is released too; only a negative n has nothing to release. If the
    // release fails, the exception replaces the rows already collected.
    if (n >= 0 && SharesExit(s) == -1)
        throw DiagnosticFailure("Debug: SharesExit");
    return rows;
}

// "/srv/data" becomes "/srv/data/", while an empty path stays empty. The empty check must precede
// back(), which is undefined on an empty string.
std::string SharePropertiesPath(const ShareRow& row) {
    std::string path = row.Path;
    // A path that already ends with its slash, "/" included, is left as it is.
    if (row.Image != image::kPrintShare && !path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// An empty caption is how the local computer's row is recognised; no selection gives false.
bool SharePropertiesEnabled(const ServerListRow* selected) {
    return selected && selected->Caption.empty();
}

int XdgShell::OpenUrl(const std::string& url) {
    return Run(url, false);
}

// The stat call comes first so that a missing or unreachable path gets its own code without a
// process being started. It also rejects an empty path with ENOENT, which is what makes
// path.front() below valid.
int XdgShell::OpenPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        switch (errno) {
            case ENOENT:
                return shellerr::kFileNotFound;
            case EACCES:
                return shellerr::kAccessDenied;
            default:
                return shellerr::kPathNotFound;
        }
    }
    // xdg-open takes anything starting with '-' as an option and "name:..." as a URL; a path
    // that does not start at the root is made to start at "./".
    return Run(path.front() == '/' ? path : "./" + path, true);
}

// Maps the process outcome to a shellerr code. Exit code 4 gives kNoAssociation, exit code 1 gives
// kPathNotFound, and exit code 2 gives kFileNotFound for a file but kPathNotFound for a URL.
int XdgShell::Run(const std::string& target, bool isFile) {
    const ProcessResult r = runner_.Run({"xdg-open", target}, timeout_);
    if (r.Ok())
        return shellerr::kOk;
    if (r.outcome == ProcessResult::Outcome::TimedOut)
        return shellerr::kTimedOut;
    if (isFile && r.outcome == ProcessResult::Outcome::Exited && r.exitCode == kXdgFileMissing) {
        return shellerr::kFileNotFound;
    }
    if (r.outcome == ProcessResult::Outcome::StartFailed ||
        (r.outcome == ProcessResult::Outcome::Exited &&
         (r.exitCode == kXdgToolMissing || r.exitCode == kXdgActionFailed)))
        return shellerr::kNoAssociation;
    return shellerr::kPathNotFound;
}

void OpenComputer(IShell& shell, IMessageBox& box, const std::string& clientName) {
    const std::string host = SmbUrlHost(clientName);
    if (host.empty()) {
        Tell(box, "Path not found");
        return;
    }
    const int result = shell.OpenUrl("smb://" + host + "/");
    // Handled before TellCommon, which has no text for this code and would leave the user without
    // an answer.
    if (result == shellerr::kNoAssociation) {
        Tell(box, kNoProgramForComputer);
        return;
    }
    TellCommon(box, result);
}

void OpenFile(IShell& shell, IMessageBox& box, const std::string& path) {
    const int result = shell.OpenPath(path);
    if (result == shellerr::kFileNotFound) {
        Tell(box, "File not found");
        return;
    }
    if (result == shellerr::kNoAssociation) {
        Tell(box, kNoProgramForFile);
        return;
    }
    TellCommon(box, result);
}

void OpenSelectedComputer(const ConnectionModel& model, Page activePage, IShell& shell, IMessageBox& box) {
    const TreeNode* node = SelectedOfActiveView(model, activePage);
    // The node is null when nothing is selected; the check keeps Level() from being called on it.
    if (node && node->Level() == kUserLevel)
        OpenComputer(shell, box, node->Text());
}

void OpenSelectedFile(const ConnectionModel& model, Page activePage, IShell& shell, IMessageBox& box) {
    const TreeNode* node = SelectedOfActiveView(model, activePage);
    // The entry's text is used as the path as it stands.
    if (node && node->Level() == kFileLevel)
        OpenFile(shell, box, node->Text());
}

}  // namespace vantry
