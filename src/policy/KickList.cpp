/*
 * Keeps pairs of name and address in one public vector, Entries, which loading, the address check
 * and the editing commands all share. Names are looked up with ASCII letter case folded, while
 * addresses must agree byte for byte. The commands for the selected user first resolve the tree's
 * selection to a TUser and explain a refusal in a message box. BeginEdit and EndEdit bracket an
 * editing session with a copy of the list.
 */
#include "policy/KickList.h"

#include <fstream>

#include "core/MainView.h"
#include "core/Model.h"
#include "core/Server.h"
#include "platform/AtomicFile.h"
#include "platform/MessageBox.h"

namespace vantry {

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    return UpperAscii(a) == UpperAscii(b);
}

// Pairs are added after whatever Entries already holds.
void TKickList::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The stream is binary, so the CR that Save writes before each LF arrives here and has to
        // be cut off; lines ending in a bare LF load as well.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
        Entries.push_back({lines[i], lines[i + 1]});
}

bool TKickList::Save(const std::string& path) const {
    std::string text;
    for (const KickEntry& e : Entries)
        text += e.Name + "\r\n" + e.Address + "\r\n";
    return WriteFileAtomically(path, text);
}

bool TKickList::IsInKickList(const std::string& ip) const {
    for (const KickEntry& e : Entries) {
        if (e.Address == ip)
            return true;
    }
    return false;
}

// Does not stop at the first match, because Load accepts several entries with the same name.
void TKickList::UpdateKickListAddress(const std::string& name, const std::string& ip) {
    for (KickEntry& e : Entries) {
        if (EqualsIgnoringCase(e.Name, name))
            e.Address = ip;
    }
}

int TKickList::Find(const std::string& name) const {
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        if (EqualsIgnoringCase(Entries[i].Name, name))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

const TUser* SelectedUser(ConnectionModel& model, Page page) {
    const TreeNode* sel =
        page == Page::CurrentConnections ? model.TreeViewCurrent.Selected() : model.TreeViewFormer.Selected();
    // The cast gives null when the node's data is not a TUser, so callers test one pointer for
    // every way a selection can fail.
    if (sel == nullptr || sel->Level() != 1)
        return nullptr;
    return dynamic_cast<const TUser*>(sel->Data());
}

}  // namespace

void TKickList::AddSelectedUser(ConnectionModel& model, Page page, IMessageBox& box) {
    const TUser* user = SelectedUser(model, page);
    if (user == nullptr) {
        box.Show(BoxKind::Information, "No user selected");
        return;
    }
    if (Find(user->Name) >= 0) {
        box.Show(BoxKind::Information, "User already in the Disconnect list!");
        return;
    }
    // IsInKickList compares plain text, so a stored kNotKnown would match that marker itself; the
    // other wording takes its place. The name keeps its letter case here, which Find ignores.
    Entries.push_back({user->Name, user->IP == kNotKnown ? std::string(kNoAddressGiven) : user->IP});
}

void TKickList::RemoveSelectedUser(ConnectionModel& model, Page page, IMessageBox& box) {
    const TUser* user = SelectedUser(model, page);
    if (user == nullptr) {
        box.Show(BoxKind::Information, "No user has been selected");
        return;
    }
    const int i = Find(user->Name);
    if (i < 0) {
        box.Show(BoxKind::Information, "User not in the Disconnect list!");
        return;
    }
    Entries.erase(Entries.begin() + i);
}

void TKickList::AddTyped(const std::string& name, const std::string& address, IMessageBox& box) {
    if (name.empty())
        return;
    const std::string upper = UpperAscii(name);
    if (Find(upper) >= 0) {
        box.Show(BoxKind::Information, "User already in kicklist!");
        return;
    }
    Entries.push_back({upper, address});
}

void TKickList::BeginEdit() {
    saved_ = Entries;
}

// Needs a BeginEdit before it: without one saved_ is empty, and a cancel would empty the list.
void TKickList::EndEdit(bool accepted) {
    if (!accepted)
        Entries = saved_;
    saved_.clear();
}

}  // namespace vantry
