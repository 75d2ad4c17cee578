#pragma once
// Reads what `testparm -s -v CONF` prints: Samba's share definitions as the server itself sees
// them (includes followed, non-browseable shares listed, booleans written Yes/No), and the
// [global] folders the source needs (-v prints them even where they are Samba's defaults).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

struct ShareDefinition {
    std::string name;
    std::string path;     // "" when the section sets none ([homes], for one)
    std::string comment;  // "" when none
    bool printable = false;
};

struct TestParmListing {
    bool ok = false;
    std::string error;                                       // why, when not ok
    std::vector<ShareDefinition> shares;                     // in the order printed, [global] left out
    std::optional<std::string> serverString;                 // [global] "server string" when printed
    std::string lockDirectory, pidDirectory, usersharePath;  // [global], "" when not printed
};

TestParmListing ParseTestParm(std::string_view out);

// Samba compares share and parameter names without regard to ASCII case.
bool SameNameNoCase(std::string_view a, std::string_view b);

}  // namespace vantry
