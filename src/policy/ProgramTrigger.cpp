/*
 * Holds a sorted list of program paths and forces the mode KickAll while at least one of them is
 * running. Each Check compares the running programs with the list, remembers the engine's mode at
 * the first hit and sets it again once no listed program is found. RunningListedPrograms carries
 * the state between checks: while it is empty, the trigger is not in force.
 */
#include "policy/ProgramTrigger.h"

#include <algorithm>

#include "platform/MessageBox.h"
#include "platform/RunningPrograms.h"
#include "policy/DataLines.h"
#include "policy/KickList.h"

namespace vantry {

bool LessIgnoringCase::operator()(const std::string& a, const std::string& b) const {
    return UpperAscii(a) < UpperAscii(b);
}

bool TProgramList::Contains(const std::string& path) const {
    return std::any_of(Paths.begin(), Paths.end(),
                       [&](const std::string& p) { return EqualsIgnoringCase(p, path); });
}

void TProgramList::Add(const std::string& path, IMessageBox& box) {
    if (path.empty())
        return;
    if (Contains(path)) {
        box.Show(BoxKind::Information, "Program already in programlist!");
        return;
    }
    std::string upper = UpperAscii(path);
    // The search relies on Paths being sorted already. Using upper in both arguments works because
    // std::move is only a cast; the string is moved inside insert, after the position is known.
    Paths.insert(std::upper_bound(Paths.begin(), Paths.end(), upper, LessIgnoringCase()), std::move(upper));
}

void TProgramList::Remove(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < Paths.size())
        Paths.erase(Paths.begin() + index);
}

void TProgramList::Load(const std::string& path) {
    auto lines = ReadDataLines(path);
    // When no lines can be had, the present list stays; otherwise the file's lines replace it.
    if (!lines)
        return;
    Paths = std::move(*lines);
    // The list shows them sorted, and its order is the file's next time.
    std::stable_sort(Paths.begin(), Paths.end(), LessIgnoringCase());
}

bool TProgramList::Save(const std::string& path) const {
    return WriteDataLines(path, Paths);
}

void TProgramTrigger::Check() {
    const std::set<std::string, LessIgnoringCase> listed(list_.Paths.begin(), list_.Paths.end());
    bool found = false;
    for (const std::string& running : programs_.ListRunningPrograms()) {
        const std::string path = UpperAscii(running);
        if (listed.count(path) == 0)
            continue;
        found = true;
        if (RunningListedPrograms.count(path) != 0)
            continue;
        // Only the first hit saves the mode. Saving again when a second listed program starts
        // would record the forced KickAll as the mode to return to.
        if (RunningListedPrograms.empty()) {
            ModeBeforePrograms = engine_.Mode();
            engine_.SetDisconnectMode(DisconnectMode::KickAll);
        }
        RunningListedPrograms.insert(path);
    }
    // Programs are not removed singly: if one of two listed programs ends, the mode stays forced
    // until a check finds neither.
    if (!found && !RunningListedPrograms.empty()) {
        RunningListedPrograms.clear();
        engine_.SetDisconnectMode(ModeBeforePrograms);
    }
}

}  // namespace vantry
