#include "netinfo/Computers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/MainView.h"
#include "core/Model.h"
#include "core/Server.h"
#include "core/Worker.h"
#include "platform/AdminShare.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

namespace vantry {

namespace {

// The dialog comes back until it is cancelled or its two entries agree.
PasswordEntry AskNewPassword(ComputersEnv& env) {
    for (;;) {
        PasswordEntry entry = env.Prompt.Ask();
        if (!entry.Accepted || entry.First == entry.Second)
            return entry;
        env.Box.Show(BoxKind::Information, "Passwords do not match");
    }
}

void SetOnline(ComputersEnv& env, ServerNodeT& node, bool online) {
    SetServerOnline(node, online, env.Box, env.List.Mark);
}

// As when a user's connection ends: the address worker is asked to stop, every worker is
// waited for (running what it hands to the main thread meanwhile) and released.
void EndWorkers(TUser& user, Dispatcher& dispatch) {
    for (std::unique_ptr<Worker>* worker : {&user.WhoisThread, &user.TraceRouteThread}) {
        if (*worker) {
            (*worker)->WaitFor(dispatch);
            worker->reset();
        }
    }
    if (user.AddressThread) {
        user.AddressThread->Terminate();
        user.AddressThread->WaitFor(dispatch);
        user.AddressThread.reset();
    }
}

std::int32_t ChildCount(const TreeNode* node) {
    return node ? static_cast<std::int32_t>(node->Count()) : 0;
}

}  // namespace

std::vector<ServerListRow> SharesTabEnter(const ServerChain& servers) {
    std::vector<ServerListRow> rows;
    ForEachNode(servers, [&rows](const ServerNodeT& node) {
        rows.push_back(
            {node.Name, image::kComputer, node.Online ? image::kOverlayNone : image::kOverlayOffline});
    });
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ServerListRow& a, const ServerListRow& b) { return a.Caption < b.Caption; });
    return rows;
}

std::string AdminFailureText(const std::string& name, int result) {
    if (result == adminerr::kLogonFailure)
        return name +
               " refused the logon for a reason other than the password (a disabled account or a "
               "restriction on it); it stays as it was. Check the account on " +
               name + ".";
    return name + " cannot be reached (error " + std::to_string(result) +
           "): the name does not resolve, the computer is off, or nothing answers on its SMB ports (445, "
           "139). It is marked off line; check the name or use its IP address, then \"Connect to server\" "
           "on the \"Shares\" page.";
}

void ADMINConnect(ComputersEnv& env, ServerNodeT& node) {
    if (env.List.Show)
        env.List.Show(SharesTabEnter(env.Model.ServerList));
    const int result = env.Admin.Connect(node.Name, node.Password);
    if (result == adminerr::kInvalidPassword) {
        env.Box.Show(BoxKind::Information, "Password is invalid for " + node.Name + ", enter valid password");
        PasswordEntry entry = AskNewPassword(env);
        // What was typed first is kept even when the dialog was cancelled.
        node.Password = std::move(entry.First);
        if (!entry.Accepted) {
            SetOnline(env, node, false);
            return;
        }
        ADMINConnect(env, node);
        SetOnline(env, node, true);
        return;
    }
    if (!node.Name.empty() && result != adminerr::kOk && env.Log != nullptr)
        env.Log->Line(AdminFailureText(node.Name, result));
    if (!node.Name.empty() && result != adminerr::kOk && result != adminerr::kLogonFailure) {
        SetOnline(env, node, false);
    }
}

void ConnectToServer(ComputersEnv& env, const std::string& caption) {
    ServerNodeT* node = FindServerNode(env.Model.ServerList, caption);
    if (node == nullptr)
        return;
    SetOnline(env, *node, true);
    ADMINConnect(env, *node);
}

void DeleteServer(ComputersEnv& env, const std::string& caption) {
    ServerNodeT* node = FindServerNode(env.Model.ServerList, caption);
    if (node == nullptr)
        return;
    ConnectionModel& model = env.Model;
    if (node->Server && model.Context.BeforeLiveUse)
        model.Context.BeforeLiveUse(*node->Server);
    // The name goes with the record; the row and the chain are looked up by it afterwards.
    const std::string name = node->Name;

    model.SetCurrentUserCount(model.CurrentUserCount() - ChildCount(node->CurrentNode));
    ForEachNode(node->Users, [&env](UserNodeT& user) {
        if (user.User)
            EndWorkers(*user.User, env.Dispatch);
    });
    node->Users.reset();

    model.FormerUserCount -= ChildCount(node->FormerNode);
    if (env.View.ActivePage() == Page::FormerConnections) {
        env.View.SetStatusPanel(1, "Number of former users: " + std::to_string(model.FormerUserCount));
    }

    // The current entry goes first: its nodes point at the objects that are released next, and
    // whatever renders that tree may still look at them while they are removed.
    if (node->CurrentNode)
        model.TreeViewCurrent.Delete(*node->CurrentNode);
    if (node->FormerNode) {
        FreeSubtreeData(*node->FormerNode);
        model.TreeViewFormer.Delete(*node->FormerNode);
    }
    node->CurrentNode = node->FormerNode = nullptr;
    if (env.List.Remove)
        env.List.Remove(name);

    node->Server.reset();
    RemoveServerNode(model.ServerList, name);
    model.Changed();
}

}  // namespace vantry
