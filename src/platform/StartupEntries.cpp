/*
 * Lists and switches off what a Linux session or systemd starts by itself: XDG autostart entries
 * and enabled systemd services. ReadKey gathers the values from disk again on each call, so
 * nothing is cached between calls. For programs, EffectiveEntries merges the autostart folders and
 * EntryStarts judges the winning files; for services, EnabledServices collects the enabling links
 * and UnitCommand builds the command from unit file and drop-ins. DeleteValue checks the name,
 * hands it to DeleteProgram (files) or DeleteService (systemctl), then reads the key again to
 * confirm. The order of the folder lists is their precedence and must be kept.
 */
#include "platform/StartupEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

namespace vantry {

namespace {

// Start-up files come from anybody who could write them: read at most this much of one, and look
// at no more than this many names in one folder.
constexpr std::size_t kMaxEntryFileBytes = 256 * 1024;
constexpr std::size_t kMaxNamesPerFolder = 4096;
// ResolveInTree looks at this many paths, the starting one included, so a file behind seven links
// is still found and one behind eight is not.
constexpr int kMaxLinkHops = 8;

// Empty parts are kept and there is at least one part: "a;b;" gives "a", "b" and "". Callers drop
// the empty ones themselves where they mean nothing.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The carriage return is in the trailing set only: "Exec=app\r" from a file with CRLF line ends
// becomes "Exec=app".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a dangling link still exists here. Such a name has to be seen,
// since it takes the place of the same name in a folder further down.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whole file, or nullopt when it cannot be read or is larger than the bound.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO with no writer would hang. The type is then checked on
    // the open descriptor, so it is the very file being read that was checked, even if the path
    // changes meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so memory use exceeds the bound by one buffer at most; a file
        // of exactly 262144 bytes is still accepted.
        if (text.size() > kMaxEntryFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return text;
}

// Names in a folder, sorted; at most kMaxNamesPerFolder of them.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A folder that is missing or cannot be opened counts as an empty one; callers pass candidate
    // folders without checking them first.
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(name);
        if (names.size() >= kMaxNamesPerFolder)
            break;
    }
    ::closedir(d);
    // readdir promises no order. Sorting makes "the first one found" in EnabledServices the same
    // from run to run for the same set of names.
    std::sort(names.begin(), names.end());
    return names;
}

// The file type is tested too, because folders usually carry the execute permission as well.
bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

// Upper case is folded for ASCII letters only, independent of the locale. Whatever is not one of
// the four words, the empty string included, is false.
bool ParseBool(const std::string& value) {
    std::string v;
    for (char c : value)
        v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return v == "true" || v == "yes" || v == "1" || v == "on";
}

// ---------------------------------------------------------------------------------------------
// XDG autostart entries.

// The keys of a desktop entry's main group, the first of each name; nullopt when the file does
// not parse (it then counts as hidden but still masks the same name further down).
std::optional<std::map<std::string, std::string>> ParseDesktopEntry(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::set<std::string> groups;
    std::string group;
    bool first = true;
    for (const std::string& raw : Split(text, '\n')) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // This also rejects a lone "[", so the size minus two below cannot wrap around.
            if (line.back() != ']')
                return std::nullopt;
            group = line.substr(1, line.size() - 2);
            if (first && group != "Desktop Entry")
                return std::nullopt;
            // A group that appears twice makes the whole file invalid, whichever group it is.
            if (!groups.insert(group).second)
                return std::nullopt;
            first = false;
            continue;
        }
        if (first)
            return std::nullopt;  // a key before any group
        const auto eq = line.find('=');
        // Checked before the group is looked at, so a malformed line in any group makes the whole
        // file fail, not just one in the main group.
        if (eq == std::string::npos || eq == 0)
            return std::nullopt;
        const std::string key = Trim(line.substr(0, eq));
        if (group != "Desktop Entry" || key.find('[') != std::string::npos)
            continue;                                  // other groups and localised keys play no part here
        keys.emplace(key, Trim(line.substr(eq + 1)));  // the first of a name wins
    }
    // No group header was met at all, as in an empty file or one holding only comments.
    if (first)
        return std::nullopt;
    return keys;
}

// A missing key and an empty value look the same here; where the difference matters, as for
// X-GNOME-Autostart-enabled, the caller asks the map itself.
std::string Key(const std::map<std::string, std::string>& keys, const char* name) {
    const auto it = keys.find(name);
    return it == keys.end() ? std::string() : it->second;
}

// Whether the session starts this parsed entry: the checks of the autostart rules in order.
bool EntryStarts(const std::map<std::string, std::string>& keys, const StartupPlaces& places) {
    if (ParseBool(Key(keys, "Hidden")))
        return false;
    if (Key(keys, "Type") != "Application" || Key(keys, "Exec").empty())
        return false;
    // Absent means enabled, so the key is tested for presence first; present with an empty value,
    // it switches the entry off.
    if (keys.count("X-GNOME-Autostart-enabled") != 0 && !ParseBool(Key(keys, "X-GNOME-Autostart-enabled")))
        return false;
    std::vector<std::string> only;
    std::vector<std::string> notIn;
    for (const std::string& d : Split(Key(keys, "OnlyShowIn"), ';'))
        if (!d.empty())
            only.push_back(d);
    for (const std::string& d : Split(Key(keys, "NotShowIn"), ';'))
        if (!d.empty())
            notIn.push_back(d);
    // The desktops are tried in their listed order and the first one named in either list settles
    // it. With desktops "ubuntu", "GNOME" and OnlyShowIn=GNOME, "ubuntu" matches nothing and
    // "GNOME" lets the entry through; with NotShowIn=ubuntu added, the first round already refuses
    // it.
    bool decided = false;
    for (const std::string& desktop : places.CurrentDesktops) {
        if (std::find(only.begin(), only.end(), desktop) != only.end()) {
            decided = true;
            break;
        }
        if (std::find(notIn.begin(), notIn.end(), desktop) != notIn.end())
            return false;
    }
    // No desktop matched either list: an entry limited to certain desktops stays off, one without
    // OnlyShowIn goes on.
    if (!decided && !only.empty())
        return false;
    const std::string tryExec = Key(keys, "TryExec");
    if (!tryExec.empty() && LookUpProgram(tryExec, places.SearchPath).empty())
        return false;
    return true;
}

// Most important folder first. The user's folder must stay at index 0, because ReadKey and
// DeleteProgram tell user entries from machine entries by that index.
std::vector<std::string> AutostartFolders(const StartupPlaces& places) {
    std::vector<std::string> folders{places.ConfigHome + "/autostart"};
    for (const std::string& dir : places.ConfigDirs)
        folders.push_back(dir + "/autostart");
    return folders;
}

// The winning file for one desktop file id. One that cannot be read or parsed is kept with starts
// false, so that it still hides the files of the same name below it.
struct EffectiveEntry {
    std::size_t folder = 0;  // index into AutostartFolders; 0 is the user's
    std::string path;
    // Kept so that DeleteProgram can write a hidden copy without reading the file a second time.
    std::string text;
    bool starts = false;
    std::string exec;
    // A folder further down has the same name, so removing this file alone would let that one take
    // effect.
    bool shadowsLower = false;
};

// Every desktop file id over the autostart folders, each taken from the first folder that has it.
std::map<std::string, EffectiveEntry> EffectiveEntries(const StartupPlaces& places) {
    std::map<std::string, EffectiveEntry> entries;
    const std::vector<std::string> folders = AutostartFolders(places);
    for (std::size_t f = 0; f < folders.size(); ++f) {
        for (const std::string& name : FolderNames(folders[f])) {
            if (!EndsWith(name, ".desktop") || name.size() == std::strlen(".desktop"))
                continue;
            const std::string path = folders[f] + "/" + name;
            if (!Exists(path))
                continue;
            const auto known = entries.find(name);
            if (known != entries.end()) {
                // The lower file is not read: its mere presence is what DeleteProgram needs to
                // know.
                known->second.shadowsLower = true;
                continue;
            }
            EffectiveEntry entry;
            entry.folder = f;
            entry.path = path;
            if (const auto text = ReadSmallFile(path)) {
                entry.text = *text;
                if (const auto keys = ParseDesktopEntry(*text)) {
                    entry.starts = EntryStarts(*keys, places);
                    entry.exec = Key(*keys, "Exec");
                }
            }
            // Stored even when reading or parsing failed above; leaving it out would let a lower
            // folder's file win the name.
            entries.emplace(name, std::move(entry));
        }
    }
    return entries;
}

// The entry's text with Hidden=true in its main group and every other line kept.
std::string HiddenCopy(const std::string& text) {
    std::vector<std::string> lines = Split(text, '\n');
    // A text ending in a newline splits into a last empty part; dropping it keeps the copy from
    // gaining a blank line at its end.
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    bool inMain = false;
    std::optional<std::size_t> header;
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
        const std::string line = Trim(lines[i]);
        if (!line.empty() && line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            if (inMain && !header)
                header = i;
            continue;
        }
        const auto eq = line.find('=');
        // Only the first Hidden counts, so replacing that one is enough.
        if (inMain && eq != std::string::npos && Trim(line.substr(0, eq)) == "Hidden") {
            lines[i] = "Hidden=true";
            replaced = true;
        }
    }
    // Placed right below the main header, as a line appended at the end could land in another
    // group. "[Desktop Entry]", "Exec=a" becomes "[Desktop Entry]", "Hidden=true", "Exec=a".
    // Without a main header the text stays as it was, but DeleteProgram passes only entries that
    // parsed and so have one.
    if (!replaced && header)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, "Hidden=true");
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// ---------------------------------------------------------------------------------------------
// systemd units.

std::string Rooted(const std::string& root, const std::string& path) {
    // Plain joining: path must begin with a slash and root should not end in one.
    return root.empty() ? path : root + path;
}

// Follows a unit file's symbolic links inside the tree the root names (a link to an absolute
// path means that path inside the tree). Empty when the chain is too long; "/dev/null" when the
// unit is masked.
std::string ResolveInTree(const std::string& root, std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return {};
        if (!S_ISLNK(st.st_mode))
            return path;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0)
            return {};
        // readlink writes no terminator, which is why the call above leaves one byte of the buffer
        // free.
        target[n] = '\0';
        const std::string t = target;
        // Compared before the root is put in front; otherwise a mask would turn into a path inside
        // the tree and no longer be recognised.
        if (t == "/dev/null")
            return t;
        if (t.front() == '/') {
            path = Rooted(root, t);
        } else {
            // A relative target counts from the link's own folder: "/etc/systemd/system/a.service"
            // pointing to "../b.service" gives "/etc/systemd/system/../b.service".
            path = path.substr(0, path.rfind('/') + 1) + t;
        }
    }
    return {};
}

// In order of precedence, for UnitCommand takes the first folder that has the unit. SystemRoot
// goes in front of the system's folders only; the user's configuration and data folders are used
// as they are.
std::vector<std::string> UnitFolders(const StartupPlaces& places, StartupRoot root) {
    const std::string& r = places.SystemRoot;
    if (root == StartupRoot::Machine) {
        return {Rooted(r, "/etc/systemd/system"), Rooted(r, "/run/systemd/system"),
                Rooted(r, "/usr/local/lib/systemd/system"), Rooted(r, "/usr/lib/systemd/system"),
                Rooted(r, "/lib/systemd/system")};
    }
    return {places.ConfigHome + "/systemd/user", Rooted(r, "/etc/systemd/user"),
            places.DataHome + "/systemd/user",   Rooted(r, "/usr/local/lib/systemd/user"),
            Rooted(r, "/usr/lib/systemd/user"),  Rooted(r, "/lib/systemd/user")};
}

// The folder whose *.wants and *.requires links say what is enabled.
std::string EnablingFolder(const StartupPlaces& places, StartupRoot root) {
    return root == StartupRoot::Machine ? Rooted(places.SystemRoot, "/etc/systemd/system")
                                        : places.ConfigHome + "/systemd/user";
}

// "name@instance.service" -> "name@.service"; empty for a unit that is no instance.
std::string TemplateOf(const std::string& unit) {
    const auto at = unit.find('@');
    const auto dot = unit.rfind('.');
    if (at == std::string::npos || dot == std::string::npos || dot <= at + 1)
        return {};
    return unit.substr(0, at + 1) + unit.substr(dot);
}

// Adds the ExecStart commands of one file to the list. It is called for the unit file first and
// then for each drop-in with the same list, so a drop-in can extend or reset what came before:
// after "/bin/a", a drop-in with "ExecStart=" and "ExecStart=/bin/b" leaves only "/bin/b". The
// section starts out empty for each file.
void ApplyUnitText(const std::string& text, std::vector<std::string>& execStart) {
    std::string section;
    std::string pending;
    for (std::string raw : Split(text, '\n')) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (!pending.empty()) {
            // Joins a continued line with a single space: "ExecStart=/bin/a \" followed by "  -b"
            // is handled as "ExecStart=/bin/a -b".
            raw = pending + " " + Trim(raw);
            pending.clear();
        }
        std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.back() == '\\') {
            line.pop_back();
            pending = Trim(line);
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        if (section != "Service" || eq == std::string::npos || Trim(line.substr(0, eq)) != "ExecStart")
            continue;
        std::string value = Trim(line.substr(eq + 1));
        if (value.empty()) {
            execStart.clear();  // an empty assignment resets the list
            continue;
        }
        // The executable's prefixes (-, @, :, +, !) are flags, not part of the command.
        const auto start = value.find_first_not_of("-@:+!");
        // "-/usr/bin/x" becomes "/usr/bin/x"; a value made of prefixes alone becomes empty and is
        // not added.
        value = start == std::string::npos ? std::string() : value.substr(start);
        if (!value.empty())
            execStart.push_back(value);
    }
}

// The command lines a unit starts, from its file and its drop-ins; nullopt when it starts none
// (no file, masked, no ExecStart).
std::optional<std::string> UnitCommand(const StartupPlaces& places, StartupRoot root, const std::string& unit,
                                       const std::string& linkPath) {
    const std::vector<std::string> folders = UnitFolders(places, root);
    const std::string templ = TemplateOf(unit);
    // The user's links point at real paths: only the system's tree stands for another root.
    const std::string tree = root == StartupRoot::Machine ? places.SystemRoot : std::string();
    std::string file;
    // The unit's own name is tried in all folders before its template, so a file written for one
    // instance beats the template even from a less important folder.
    for (const std::string& name : {unit, templ}) {
        if (name.empty())
            continue;
        for (const std::string& folder : folders) {
            const std::string candidate = folder + "/" + name;
            if (Exists(candidate)) {
                // A mask comes back as "/dev/null", which is not empty, so it ends the search here
                // and no lower file or template can stand in for it.
                file = ResolveInTree(tree, candidate);
                break;
            }
        }
        if (!file.empty())
            break;
    }
    // No folder has a usable file under either name, so the enabling link itself is followed; it
    // may point to a unit kept elsewhere.
    if (file.empty())
        file = ResolveInTree(tree, linkPath);
    if (file.empty() || file == "/dev/null")
        return std::nullopt;
    const auto text = ReadSmallFile(file);
    // An empty unit file starts nothing, the same as a masked one.
    if (!text || text->empty())
        return std::nullopt;
    std::vector<std::string> execStart;
    ApplyUnitText(*text, execStart);
    // Drop-ins: by file name, the first folder that has a name wins; applied in name order.
    std::map<std::string, std::string> dropIns;
    for (const std::string& name : {templ, unit}) {
        if (name.empty())
            continue;
        for (const std::string& folder : folders) {
            const std::string dir = folder + "/" + name + ".d";
            for (const std::string& conf : FolderNames(dir)) {
                if (EndsWith(conf, ".conf"))
                    dropIns.emplace(conf, dir + "/" + conf);
            }
        }
    }
    // The map runs in file name order, so "10-a.conf" is applied before "20-b.conf" whichever
    // folders they come from.
    for (const auto& [name, path] : dropIns) {
        // A drop-in masked with /dev/null resolves to a device, and a broken link to an empty
        // path; ReadSmallFile refuses both, so they change nothing.
        if (const auto dropIn = ReadSmallFile(ResolveInTree(tree, path)))
            ApplyUnitText(*dropIn, execStart);
    }
    if (execStart.empty())
        return std::nullopt;
    // Several commands are shown as one text: "/bin/a" and "/bin/b" give "/bin/a ; /bin/b".
    std::string command;
    for (const std::string& line : execStart)
        command += (command.empty() ? "" : " ; ") + line;
    return command;
}

std::vector<StartupValue> EnabledServices(const StartupPlaces& places, StartupRoot root) {
    const std::string folder = EnablingFolder(places, root);
    std::map<std::string, std::string> units;  // unit name -> the first link found
    for (const std::string& sub : FolderNames(folder)) {
        if (!EndsWith(sub, ".wants") && !EndsWith(sub, ".requires"))
            continue;
        const std::string dir = folder + "/" + sub;
        for (const std::string& unit : FolderNames(dir)) {
            // emplace keeps the first link, so a service wanted by two targets is listed once.
            // Sockets, timers and other unit types are passed over.
            if (EndsWith(unit, ".service"))
                units.emplace(unit, dir + "/" + unit);
        }
    }
    std::vector<StartupValue> values;
    for (const auto& [unit, link] : units) {
        // An enabled unit that has no command to start, such as a masked one, is left out of the
        // list.
        if (auto command = UnitCommand(places, root, unit, link))
            values.push_back({unit, std::move(*command)});
    }
    return values;
}

// Keeps a program's error output short enough for a message: its first line, cut to 300 bytes.
std::string FirstLine(const std::string& text) {
    const std::string line = Trim(text.substr(0, text.find('\n')));
    return line.size() > 300 ? line.substr(0, 300) : line;
}

}  // namespace

const char* StartupKeyPath(StartupKind kind) {
    return kind == StartupKind::Services ? kRunServicesKeyPath : kRunKeyPath;
}

std::string LookUpProgram(const std::string& word, const std::string& searchPath) {
    if (word.empty())
        return {};
    // With a slash the word is a path already, so the search path plays no part and the word comes
    // back as given.
    if (word.find('/') != std::string::npos)
        return word;
    for (const std::string& dir : Split(searchPath, ':')) {
        // A shell reads an empty or relative element as relative to the current folder; these are
        // skipped, so the result does not depend on where the program was started.
        if (dir.empty() || dir.front() != '/')
            continue;
        const std::string candidate = (dir.back() == '/' ? dir : dir + "/") + word;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

StartupPlaces StartupPlaces::FromEnvironment() {
    StartupPlaces places;
    // The namespace must be spelled out: inside this member function the plain name would find the
    // field ConfigHome, not the function.
    places.ConfigHome = vantry::ConfigHome();
    places.DataHome = vantry::DataHome();
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    for (const std::string& dir : Split(dirs != nullptr ? dirs : "", ':')) {
        if (!dir.empty() && dir.front() == '/')
            places.ConfigDirs.push_back(dir);
    }
    // Covers a variable that is unset or empty as well as one holding only relative paths.
    if (places.ConfigDirs.empty())
        places.ConfigDirs.push_back("/etc/xdg");
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    for (const std::string& d : Split(desktops != nullptr ? desktops : "", ':')) {
        if (!d.empty())
            places.CurrentDesktops.push_back(d);
    }
    const char* path = std::getenv("PATH");
    places.SearchPath = path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    return places;
}

LinuxStartupEntries::LinuxStartupEntries(StartupPlaces places, IProcessRunner& runner)
    : places_(std::move(places)), runner_(runner) {}

std::optional<std::vector<StartupValue>> LinuxStartupEntries::ReadKey(StartupRoot root, StartupKind kind) {
    if (kind == StartupKind::Services)
        return EnabledServices(places_, root);
    std::vector<StartupValue> values;
    for (const auto& [name, entry] : EffectiveEntries(places_)) {
        const bool user = entry.folder == 0;
        // Entries won by the user's folder belong to the User root and those of all other folders
        // to the Machine root. A machine entry overridden by a user file therefore never shows
        // under Machine.
        if (entry.starts && user == (root == StartupRoot::User))
            values.push_back({name, entry.exec});
    }
    return values;
}

StartupChange LinuxStartupEntries::DeleteValue(StartupRoot root, StartupKind kind, const std::string& name) {
    // The name becomes part of a file path in DeleteProgram, so it must be a single path component
    // that cannot lead out of the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {false, "not a start-up entry name"};
    StartupChange change =
        kind == StartupKind::Services ? DeleteService(root, name) : DeleteProgram(root, name);
    if (!change.Ok)
        return change;
    // Done only when what the session or the service manager reads no longer has it.
    if (const auto after = ReadKey(root, kind)) {
        for (const StartupValue& v : *after) {
            if (v.Name == name)
                return {false, "it is still started"};
        }
    }
    return change;
}

StartupChange LinuxStartupEntries::DeleteProgram(StartupRoot root, const std::string& name) {
    const auto entries = EffectiveEntries(places_);
    const auto it = entries.find(name);
    // The same test as in ReadKey: a name that ReadKey would not list for this root has nothing to
    // delete and counts as done.
    if (it == entries.end() || !it->second.starts || (it->second.folder == 0) != (root == StartupRoot::User))
        return {true, {}};  // nothing of that name starts any more
    const EffectiveEntry& entry = it->second;
    // Deleting the file is enough only when no lower folder has the name. In the other case even
    // the user's own file is kept and overwritten below by its hidden copy.
    if (!entry.shadowsLower) {
        if (::unlink(entry.path.c_str()) == 0)
            return {true, {}};
        // Saved at once, since building the message may make calls that change errno.
        const int error = errno;
        // A user's own file that cannot be removed cannot be replaced either.
        if (entry.folder == 0)
            return {false, entry.path + ": " + std::strerror(error)};
    }
    // Removing it would uncover a lower file, or the folder is not ours to change: a copy that
    // says Hidden=true in the most important folder switches the name off for this user.
    const std::string folder = places_.ConfigHome + "/autostart";
    if (!MakeFolders(folder))
        return {false, folder + ": " + std::strerror(errno)};
    const std::string copy = folder + "/" + name;
    // For a user entry that shadows a lower one, copy is the path of that very file, so it is
    // replaced; for a machine entry this creates the override and leaves the machine's file alone.
    if (!WriteFileAtomically(copy, HiddenCopy(entry.text)))
        return {false, copy + ": " + std::strerror(errno)};
    return {true, {}};
}

StartupChange LinuxStartupEntries::DeleteService(StartupRoot root, const std::string& name) {
    std::vector<std::string> argv = places_.Systemctl;
    if (root == StartupRoot::User) {
        argv.push_back("--user");
    } else if (!places_.SystemRoot.empty()) {
        // Makes systemctl work on the same tree that EnabledServices reads; without it the running
        // system's units would be changed.
        argv.push_back("--root=" + places_.SystemRoot);
    }
    // The "--" ends the options, so a unit name beginning with a dash is still taken as a name.
    argv.insert(argv.end(), {"disable", "--", name});
    const ProcessResult result = runner_.Run(argv, places_.SystemctlTimeout);
    if (result.Ok())
        return {true, {}};
    // Ran but failed falls through to systemctl's own error text; the two cases here have a fixed
    // message, as the program did not start or did not finish.
    switch (result.outcome) {
        case ProcessResult::Outcome::StartFailed:
            return {false, "systemctl could not be started"};
        case ProcessResult::Outcome::TimedOut:
            return {false, "systemctl did not answer in time"};
        default:
            break;
    }
    const std::string why = FirstLine(result.err);
    return {false, why.empty() ? "systemctl disable failed" : why};
}

}  // namespace vantry
