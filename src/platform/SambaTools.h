#pragma once
// Samba's programs by absolute path, found once at start: a root program must not run whatever
// an entry of PATH offers under the same name.
#include <string>
#include <vector>

namespace vantry {

struct SambaTools {
    std::string testparm, smbstatus, smbd;
    std::string missing;  // the names that were not found, "" when all were

    bool Complete() const { return missing.empty(); }

    // $VANTRY_SAMBA_TOOLS, when set, is the one folder all of them are taken from (a development
    // setting: tests put wrappers there). Otherwise Debian's /usr/bin and /usr/sbin, then the
    // same folders under /usr/local, then /bin and /sbin.
    static SambaTools Find();
    // The first regular executable file of each name in these folders.
    static SambaTools In(const std::vector<std::string>& folders);

    // "Samba's tools ... were not found in ..." for the log, or "" when complete.
    std::string MissingText() const;

    std::vector<std::string> searched;
};

}  // namespace vantry
