/*
 * Decides which connected users to throw off, ends their sessions and records the outcome. The
 * automatic rules start in ApplyDisconnectRules, the manual one in KickButtonClick; both paths end
 * in Sweep, which walks one computer's sessions and asks a function supplied by the rule whether a
 * client goes, and why. A chosen session passes through KickUserNT95, then its tree node is
 * marked, Tell announces the client and Report records the result. The mode and the settings
 * select the rules, while the model's trees and server list are shared by them.
 */
#include "policy/Kick.h"

#include <cmath>

#include "core/Diagnostic.h"
#include "core/MainView.h"
#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/ServerQuery.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/NetString.h"
#include "platform/SecurityLog.h"
#include "policy/IPFilter.h"
#include "policy/KickList.h"
#include "policy/ProgramTrigger.h"

namespace vantry {

// A missing setting and a bad one are told apart: absent gives KickAll, but a stored 3 or -1 gives
// KickNobody, so a damaged value disconnects no one by mode. The range test also keeps the cast
// within the enum.
DisconnectMode ModeFromSetting(bool present, int value) {
    if (!present)
        return DisconnectMode::KickAll;
    if (value < 0 || value > 2)
        return DisconnectMode::KickNobody;
    return static_cast<DisconnectMode>(value);
}

const char* ModeStatusText(DisconnectMode mode) {
    switch (mode) {
        case DisconnectMode::KickNobody:
            return "Disconnect mode: [OFF]";
        case DisconnectMode::KickList:
            return "Disconnect mode: [Use List]";
        case DisconnectMode::KickAll:
            return "Disconnect mode: [Disconnect All]";
    }
    return "";
}

std::string KickLogLine(const KickReport& report) {
    std::string who = report.Client;
    if (!report.Account.empty() || !report.IP.empty())
        who += " (account " + (report.Account.empty() ? std::string("?") : report.Account) + ", address " +
               (report.IP.empty() ? std::string("?") : report.IP) + ")";
    std::string shares;
    for (const std::string& share : report.Shares)
        shares += (shares.empty() ? "" : ", ") + share;
    if (shares.empty())
        shares = "no share";
    const std::string computer = report.Computer.empty() ? std::string("this computer") : report.Computer;
    return "Disconnected " + who + " from " + shares + " on " + computer + ", rule: " + report.Rule;
}

TKickEngine::TKickEngine(KickEnv env, const KickSettings& settings, TKickList* kickList)
    : env_(env), settings_(settings), kickList_(kickList) {}

// The mode is stored before the panel and the listeners hear of it, so a listener asking the
// engine sees the new one. A listener must not call AddModeListener, which would grow the vector
// during this loop.
void TKickEngine::SetDisconnectMode(DisconnectMode mode) {
    mode_ = mode;
    env_.View.SetStatusPanel(0, ModeStatusText(mode));
    for (const auto& listener : listeners_)
        listener(mode);
}

void TKickEngine::AddModeListener(std::function<void(DisconnectMode)> listener) {
    listeners_.push_back(std::move(listener));
}

void TKickEngine::ApplyDisconnectRules() {
    // Stands before the return for zero users, so listed programs are checked even when nobody is
    // connected.
    if (settings_.Quake && ProgramTrigger)
        ProgramTrigger->Check();
    const std::int32_t users = env_.Model.CurrentUserCount();
    if (users == 0)
        return;
    // Zero means no limit. One client goes per call, however large the excess: with a limit of 5
    // and 8 users, a single client is picked and the rest wait for later calls.
    if (settings_.MaxNumber != 0 && users > settings_.MaxNumber)
        KickLastUser();
    // KickAll makes the per-user rules pointless, so they are skipped. Idle and IPFilter work
    // independently of the mode, and so still apply under KickNobody.
    if (mode_ == DisconnectMode::KickAll) {
        KickAllUsers();
    } else if (mode_ == DisconnectMode::KickList || settings_.Idle != 0 || settings_.IPFilter) {
        KickListIdle();
    }
}

// Walks the sessions rather than the users, so a client with three sessions is decided on and
// disconnected three times. A decision without a node leaves the session alone.
void TKickEngine::Sweep(ServerNodeT& computer, const Decide& decide) {
    TServer& s = *computer.Server;
    const std::int32_t n = SessionsInit(s, ToNetString(s.Name));
    for (std::int32_t i = 0; i < n; ++i) {
        const std::string client = SessionUser(s, i);
        const Choice choice = decide(client);
        TreeNode* mark = choice.Node;
        if (mark == nullptr)
            continue;
        const std::int32_t key = SessionId(s, i);
        const std::int32_t result = KickUserNT95(computer.Name, client, key);
        // The status must be read into first before it is set to Kicked below, or the client would
        // never be announced.
        if (result == 0) {
            // Only a disconnection that happened is recorded as one, and told once per client
            // (a client's every session goes in the same sweep).
            const bool first = !mark->Data() || mark->Data()->ExitStatus != ConnectionStatus::Kicked;
            if (mark->Data())
                mark->Data()->ExitStatus = ConnectionStatus::Kicked;
            MarkSubtreeKicked(*mark);
            env_.Model.Changed();
            if (first)
                Tell(computer, client, *mark, choice.Rule, choice.Words.empty() ? choice.Rule : choice.Words);
        }
        // Runs for failures too, and once per session, unlike Tell.
        Report(computer, client, *mark, choice.Rule, result);
    }
    // A negative count means that no listing was opened, so there is nothing to close; a count of
    // zero still needs the closing call.
    if (n >= 0 && SessionsExit(s) == -1)
        throw DiagnosticFailure("Debug: SessionsExit");
}

void TKickEngine::Tell(const ServerNodeT& computer, const std::string& client, const TreeNode& mark,
                       const char* rule, const std::string& words) {
    KickReport report;
    report.Computer = computer.Name;
    report.Client = client;
    report.Rule = words;
    report.RuleName = rule;
    // A node without user data makes the cast yield null; account and address then stay empty,
    // which KickLogLine copes with.
    if (const auto* user = dynamic_cast<const TUser*>(mark.Data())) {
        report.Account = user->UserName;
        report.IP = user->IP;
    }
    for (const auto& share : mark.Children())
        report.Shares.push_back(share->Text());
    env_.Log.Line(KickLogLine(report));
    if (Disconnected)
        Disconnected(report);
}

void TKickEngine::Report(const ServerNodeT& computer, const std::string& client, const TreeNode& mark,
                         const char* rule, std::int32_t result) {
    const std::string where = computer.Name.empty() ? std::string("this computer") : computer.Name;
    // Success adds no line here because Tell has already written one for the client.
    if (result != 0) {
        env_.Log.Line("Disconnecting " + client + " from " + where + " failed (error " +
                      std::to_string(result) + ")");
    }
    if (Security == nullptr)
        return;
    std::string shares;
    for (const auto& share : mark.Children())
        shares += (shares.empty() ? "" : ", ") + share->Text();
    const auto* user = dynamic_cast<const TUser*>(mark.Data());
    SecurityFields fields{{"CLIENT", client},
                          {"COMPUTER", where},
                          {"SHARE", shares},
                          {"RULE", rule},
                          {"ACCOUNT", user != nullptr ? user->UserName : ""},
                          {"CLIENT_ADDRESS", user != nullptr ? user->IP : ""}};
    if (result == 0) {
        Security->Event(SecurityEvent::Disconnection,
                        "Disconnected " + client + " from " + where + " (" + rule + ")", fields);
    } else {
        fields.emplace_back("ERROR", std::to_string(result));
        Security->Event(SecurityEvent::FailedDisconnection,
                        "Disconnecting " + client + " from " + where + " (" + rule + ") failed (error " +
                            std::to_string(result) + ")",
                        fields);
    }
}

// Tells the two causes of disconnecting everybody apart: a listed program that is running takes
// precedence over the mode.
const char* TKickEngine::AllRule() const {
    return ProgramTrigger != nullptr && !ProgramTrigger->RunningListedPrograms.empty() ? kRuleProgram
                                                                                       : kRuleMode;
}

std::int32_t TKickEngine::KickUserNT95(const std::string& computer, const std::string& client,
                                       std::int32_t key) {
    // The name is looked up again because the call needs the node's server; an unknown name comes
    // back as an ordinary error code, which Report then logs.
    ServerNodeT* node = FindServerNode(env_.Model.ServerList, computer);
    if (node == nullptr)
        return neterr::kInvalidComputer;
    std::int32_t result;
    if (env_.Model.Context.IsNT()) {
        // On NT the client name is passed with two leading backslashes and the user name as null;
        // the other branch passes the bare name and an empty user name.
        const std::string prefixed = "\\\\" + client;
        result = KickUser(*node->Server, ToNetString(computer), ToNetString(prefixed), nullptr,
                          static_cast<std::int16_t>(key));
    } else {
        // Sessions are told apart by their key there; the key's low 16 bits identify it.
        const std::string noUser;
        result = KickUser(*node->Server, ToNetString(computer), ToNetString(client), ToNetString(noUser),
                          static_cast<std::int16_t>(static_cast<std::uint16_t>(key & 0xFFFF)));
    }
    // -1 is kept apart from the error codes: it throws and ends the sweep, while other non-zero
    // results are logged and the sweep goes on.
    if (result == -1)
        throw DiagnosticFailure("Debug: DisconnectUser");
    return result;
}

void TKickEngine::KickAllUsers() {
    ForEachNode(env_.Model.ServerList, [this](ServerNodeT& computer) {
        if (!computer.Online)
            return;
        const char* rule = AllRule();
        // This compares pointers, not text, which works because AllRule returns kRuleProgram
        // itself. It does so only when the set of running programs is not empty, so begin() can be
        // dereferenced.
        const std::string words =
            rule == kRuleProgram
                ? "listed program " + *ProgramTrigger->RunningListedPrograms.begin() + " is running"
                : std::string("mode Disconnect All");
        // A client missing from the computer's user records gets a null node and is therefore not
        // disconnected, even in this mode.
        Sweep(computer, [&computer, rule, &words](const std::string& client) -> Choice {
            UserNodeT* user = FindUserNode(computer.Users, client);
            return {user ? user->CurrentNode : nullptr, rule, words};
        });
    });
}

void TKickEngine::KickListIdle() {
    const TimeStamp now = env_.Clock.Now();
    ForEachNode(env_.Model.ServerList, [&](ServerNodeT& computer) {
        if (!computer.Online)
            return;
        Sweep(computer, [&](const std::string& client) -> Choice {
            UserNodeT* record = FindUserNode(computer.Users, client);
            if (record == nullptr)
                return {};
            const TUser& user = *record->User;
            // The disconnect list counts only in its own mode, as this method also runs for the
            // idle and filter settings alone.
            const bool listed =
                mode_ == DisconnectMode::KickList && kickList_ && kickList_->IsInKickList(user.IP);
            // Whole milliseconds, so a limit of exactly L minutes is not yet past it.
            const long long idleMs = std::llround((now - user.LastActivity) * 86400000.0);
            // With a limit of 10 minutes, 600000 ms is not yet idle and 600001 ms is. The LL
            // suffix makes the product 64-bit, so a large limit cannot overflow an int.
            const bool idle = settings_.Idle != 0 && idleMs > settings_.Idle * 60000LL;
            const bool filtered = settings_.IPFilter && IPFilter && IPFilter->MatchesIPFilter(user.IP);
            // Several rules may hold at once; the first in the order list, idle, filter is the one
            // named in the logs.
            if (listed)
                return {record->CurrentNode, kRuleList, "address " + user.IP + " is on the disconnect list"};
            if (idle)
                return {record->CurrentNode, kRuleIdle,
                        "idle for more than " + std::to_string(settings_.Idle) +
                            (settings_.Idle == 1 ? " minute" : " minutes")};
            if (filtered)
                return {record->CurrentNode, kRuleIPFilter, "address " + user.IP + " matches the IP filter"};
            return {};
        });
    });
}

// Takes the last child of the last computer that has any: with three computers holding 2, 3 and 0
// users, it is the third user of the second.
void TKickEngine::KickLastUser() {
    const auto& roots = env_.Model.TreeViewCurrent.Roots();
    TreeNode* last = nullptr;
    for (auto it = roots.rbegin(); it != roots.rend() && last == nullptr; ++it) {
        if ((*it)->Count() > 0)
            last = (*it)->Children().back().get();
    }
    if (last == nullptr)
        return;
    ServerNodeT* computer = FindServerNode(env_.Model.ServerList, last->Parent()->Text());
    if (computer == nullptr)
        return;
    const std::string words = "more than " + std::to_string(settings_.MaxNumber) +
                              (settings_.MaxNumber == 1 ? " user" : " users") + " at once (maximum)";
    // Sessions are matched by the node's text, so the chosen client loses all its sessions on this
    // computer, not just one.
    Sweep(*computer, [last, &words](const std::string& client) {
        return Choice{client == last->Text() ? last : nullptr, kRuleMaximum, words};
    });
}

void TKickEngine::KickButtonClick() {
    TreeNode* sel = nullptr;
    if (env_.View.ActivePage() == Page::CurrentConnections) {
        sel = env_.Model.TreeViewCurrent.Selected();
    } else if (TreeNode* former = env_.Model.TreeViewFormer.Selected()) {
        // An ExitTime of 0 marks an entry in the former list whose user is still connected;
        // entries with an exit time have no session left to end.
        if (former->Data() && former->Data()->ExitTime == 0)
            sel = former;
    }
    // Level 1 is a user under its computer. Selecting a computer or a share gives the same message
    // as no selection, and the check guarantees the parent read below.
    if (sel == nullptr || sel->Level() != 1) {
        env_.Box.Show(BoxKind::Information, "No current user selected");
        return;
    }
    ServerNodeT* computer = FindServerNode(env_.Model.ServerList, sel->Parent()->Text());
    if (computer == nullptr)
        return;
    Sweep(*computer, [sel](const std::string& client) {
        return Choice{client == sel->Text() ? sel : nullptr, kRuleByHand, "disconnected by hand"};
    });
}

}  // namespace vantry
