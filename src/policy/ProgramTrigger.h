#pragma once
// Disconnecting everybody while a listed program runs: the program list ("ProgramList.dat") and
// the check run once a tick while "Disconnect all when executing programs listed above" is on.
#include <set>
#include <string>
#include <vector>

#include "policy/Kick.h"

namespace vantry {

class IMessageBox;
class IRunningPrograms;

inline constexpr const char* kProgramListFileName = "ProgramList.dat";

// Orders texts as their upper-cased forms; equal texts differ in letter case at most.
struct LessIgnoringCase {
    bool operator()(const std::string& a, const std::string& b) const;
};

class TProgramList {
  public:
    std::vector<std::string> Paths;  // sorted by text, letter case ignored

    bool Contains(const std::string& path) const;  // whole text, letter case ignored
    // "Add program": nothing for an empty text; a path already listed is refused with an
    // information box; otherwise it joins the list upper-cased, in its sorted place.
    void Add(const std::string& path, IMessageBox& box);
    void Remove(int index);  // nothing for an index out of range

    // One path a line; a missing file leaves the list empty.
    void Load(const std::string& path);
    bool Save(const std::string& path) const;  // written even when empty
};

class TProgramTrigger {
  public:
    TProgramTrigger(TKickEngine& engine, const TProgramList& list, IRunningPrograms& programs)
        : engine_(engine), list_(list), programs_(programs) {}

    // Forces KickAll when a listed program is first seen running and puts the mode that was in
    // force back once none runs any more. A mode picked by hand meanwhile stays until then.
    void Check();

    // The listed programs seen running since the mode was forced (upper-case paths).
    std::set<std::string, LessIgnoringCase> RunningListedPrograms;
    DisconnectMode ModeBeforePrograms = DisconnectMode::KickNobody;

  private:
    TKickEngine& engine_;
    const TProgramList& list_;
    IRunningPrograms& programs_;
};

}  // namespace vantry
