/*
 * Searches a list of folders for Samba's programs, the first match winning, and records each path
 * or the missing name; the log message is then built from that record.
 */
#include "platform/SambaTools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantry {
namespace {

// stat follows links, so a linked program counts; the regular-file test matters because folders
// carry execute bits too.
bool IsProgram(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

SambaTools SambaTools::In(const std::vector<std::string>& folders) {
    SambaTools t;
    t.searched = folders;
    const auto find = [&](const char* name, std::string& into) {
        for (const std::string& dir : folders) {
            if (dir.empty() || dir.front() != '/')
                continue;  // only absolute folders: a relative one depends on where we were started
            const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
            if (IsProgram(path)) {
                into = path;
                return;
            }
        }
        // Reached only when no folder matched, so the path stays empty; without testparm and smbd
        // this ends as "testparm, smbd".
        t.missing += (t.missing.empty() ? "" : ", ") + std::string(name);
    };
    find("testparm", t.testparm);
    find("smbstatus", t.smbstatus);
    find("smbd", t.smbd);
    return t;
}

SambaTools SambaTools::Find() {
    // An empty value counts as unset; a relative one is skipped by In, leaving all three missing
    // with no fallback.
    if (const char* dir = std::getenv("VANTRY_SAMBA_TOOLS"); dir && *dir)
        return In({dir});
    return In({"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin", "/sbin"});
}

std::string SambaTools::MissingText() const {
    if (missing.empty())
        return {};
    std::string where;
    for (const std::string& dir : searched)
        where += (where.empty() ? "" : ", ") + dir;
    return "Samba's programs " + missing + " were not found in " + where +
           ": install Samba (apt-get install samba samba-common-bin) to watch this computer's shares.";
}

}  // namespace vantry
