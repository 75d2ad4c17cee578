/*
 * Turns the selected node of one of the two trees into the label texts of that tree's panel.
 * ShowSelection chooses between filling and blanking, and ShowInfo itself falls back to ShowNoInfo
 * when the node has nothing to show. Either path ends in one InfoPanelChanged call, made after the
 * strings are complete.
 */
#include "core/InfoPanel.h"

#include <cmath>
#include <cstdio>

#include "core/MainView.h"
#include "core/Model.h"
#include "core/Server.h"

namespace vantry {

std::string DiffTime(TimeStamp start, TimeStamp end) {
    if (end < start)
        return "Error!";
    constexpr long long kMsPerDay = 86400000LL;
    // Time stamps count days: a difference of 1.25 is 108000000 ms, and dropping the whole day
    // leaves 21600000 ms, shown as 06:00:00. Rounding first keeps a floating-point result just
    // under a full second from losing that second in the division below.
    const long long ms = std::llround((end - start) * static_cast<double>(kMsPerDay)) % kMsPerDay;
    const long long secs = ms / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
    return text;
}

TUser* UserOfNode(const TreeNode& node) {
    const TreeNode* n = &node;
    while (n != nullptr && n->Level() > 1)
        n = n->Parent();
    if (n == nullptr || n->Level() != 1)
        return nullptr;
    return dynamic_cast<TUser*>(n->Data());
}

void InfoPanels::ShowInfo(WhichTree tree) {
    NodeTree& t = tree == WhichTree::Current ? model_.TreeViewCurrent : model_.TreeViewFormer;
    TreeNode* sel = t.Selected();
    // A computer counts as nothing to show because its times stay zero; Data() is null once
    // FreeSubtreeData has released the object.
    if (sel == nullptr || sel->Level() == 0 || sel->Data() == nullptr) {
        ShowNoInfo(tree);
        return;
    }
    const TTreeNodeCustom& obj = *sel->Data();
    const TimeStamp now = clock_.Now();
    // For a share or file this stays null and the three user labels go blank; only IdCuLabel
    // climbs to the owning user.
    const TUser* user = sel->Level() == 1 ? dynamic_cast<const TUser*>(&obj) : nullptr;
    std::string userName, ip, host;
    if (user != nullptr) {
        userName = user->UserName;
        ip = user->IP;
        host = user->HostName;
    }
    if (tree == WhichTree::Current) {
        CurrentInfo& c = Current;
        c.EnTiCuLabel = view_.FormatTime(obj.EnterTime);
        c.EnDaCuLabel = view_.FormatDate(obj.EnterTime);
        c.CoCuLabel = DiffTime(obj.EnterTime, now);
        c.UserNameCuLabel = userName;
        c.IPCuLabel = ip;
        c.IPTextCuLabel = host;
        const TUser* owner = UserOfNode(*sel);
        c.IdCuLabel = owner ? DiffTime(owner->LastActivity, now) : std::string();
    } else {
        FormerInfo& f = Former;
        f.EnTiFoLabel = view_.FormatTime(obj.EnterTime);
        f.EnDaFoLabel = view_.FormatDate(obj.EnterTime);
        f.EnStFoLabel = StatusText(obj.EnterStatus);
        f.UserNameFoLabel = userName;
        f.IPFormerLabel = ip;
        f.IPTextFoLabel = host;
        // An exit time of 0 means no end is recorded, so the duration runs up to now.
        if (obj.ExitTime != 0) {
            f.ExTiFoLabel = view_.FormatTime(obj.ExitTime);
            f.ExDaFoLabel = view_.FormatDate(obj.ExitTime);
            f.ExStFoLabel = StatusText(obj.ExitStatus);
            f.CoTiFoLabel = DiffTime(obj.EnterTime, obj.ExitTime);
        } else {
            f.ExTiFoLabel = f.ExDaFoLabel = f.ExStFoLabel = "?";
            f.CoTiFoLabel = DiffTime(obj.EnterTime, now);
        }
    }
    view_.InfoPanelChanged();
}

void InfoPanels::ShowNoInfo(WhichTree tree) {
    if (tree == WhichTree::Current) {
        Current = CurrentInfo{};
    } else {
        Former = FormerInfo{};
    }
    view_.InfoPanelChanged();
}

void InfoPanels::ShowSelection(WhichTree tree) {
    NodeTree& t = tree == WhichTree::Current ? model_.TreeViewCurrent : model_.TreeViewFormer;
    if (t.Selected() != nullptr) {
        ShowInfo(tree);
    } else {
        ShowNoInfo(tree);
    }
}

}  // namespace vantry
