/*
 * Works out where settings, data and shipped files live, and makes the per-user folders on the
 * way. The XDG variables or the home folder give a base, SettingsDir and ProgramDir add the
 * program's folder and create it, and the file functions append a name. Nothing is cached, so each
 * call reads the environment again. Without a usable XDG value or home folder, the
 * std::runtime_error from Home reaches the caller.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vantry {

namespace {

// A bare file name: anything that could climb or descend folders is a programming error.
void CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw std::invalid_argument("not a plain file name: " + name);
    }
}

// HOME wins when absolute; otherwise the password database is asked, which covers an environment
// without HOME. Copying pw_dir into the returned string matters, since it points into the local
// buffer.
std::string Home() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw std::runtime_error("no home folder for this user");
}

std::string WithoutTrailingSlash(std::string path) {
    // The size test keeps the root folder "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The XDG rule: only an absolute path counts; anything else falls back to the default below home.
std::string XdgFolder(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return WithoutTrailingSlash(value);
    return Home() + "/" + belowHome;
}

}  // namespace

bool MakeFolders(const std::string& path) {
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading slash: "/a/b" gives "/a", then "/a/b" once
        // no slash is left and substr takes the whole text.
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so only this check proves
    // that a folder is there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string DataHome() {
    return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string SettingsDir() {
    std::string dir = ConfigHome() + "/vantry";
    // A folder that cannot be made shows up as failed writes of the settings; reads give defaults.
    MakeFolders(dir);
    return dir;
}

std::string SettingsFile() {
    return SettingsDir() + "/" + kSettingsFileName;
}

std::string ProgramDir() {
    std::string dir = DataHome() + "/vantry";
    MakeFolders(dir);
    return dir;
}

std::string DataFile(const std::string& name) {
    CheckName(name);
    return ProgramDir() + "/" + name;
}

std::string ShippedFile(const std::string& name) {
    const std::string own = DataFile(name);
    if (::access(own.c_str(), F_OK) == 0)
        return own;
    // The installed path is returned without a look at the disk, so the caller must still cope
    // with a file that cannot be opened.
    const std::string installed = InstalledFile(name);
    return installed.empty() ? own : installed;
}

std::string InstalledFile(const std::string& name) {
    CheckName(name);
    const std::string exe = ExecutablePath();
    if (exe.empty())
        return {};
    // Two parents drop the file name and its folder: /opt/v/bin/app leads to
    // /opt/v/share/vantry/name.
    const std::filesystem::path shipped =
        std::filesystem::path(exe).parent_path().parent_path() / "share" / "vantry" / name;
    return shipped.lexically_normal().string();
}

std::string ExecutablePath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

}  // namespace vantry
