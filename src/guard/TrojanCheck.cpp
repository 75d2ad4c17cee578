/*
 * Compares the file sizes of start-up programs with a signature list and asks about start-up
 * entries it does not know yet. The constructor first carries out deletions left from an earlier
 * run, then loads the signatures, the ignore list and the safe store. Scan calls CheckSignature
 * for each signature, then makes the Happy99 check, and goes on to WatchStartupEntries only when
 * no signature matched. busy_ marks an open question, and while it is set WatchStartupEntries
 * neither asks nor learns. Malformed signature numbers, and a scan log or safe store that cannot
 * be written, end the scan with an exception.
 */
#include "guard/TrojanCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "core/TextLines.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Shutdown.h"

namespace vantry {

namespace {

// The scanner's files are small lists; a larger one is read only this far.
constexpr std::size_t kMaxListFileBytes = 4 * 1024 * 1024;

// Changes ASCII letters only, whatever the locale, so a key made from the same path is the same in
// every run.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// lstat does not follow a link, so a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Lines without their CR LF or LF; nullopt when the file cannot be opened.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // In pieces: a buffer of the whole bound, even freed at once, would keep the heap that large
    // (the allocator raises its threshold for returning memory after such a block).
    std::string text;
    char piece[16384];
    while (in && text.size() < kMaxListFileBytes) {
        // Asks for no more than is left of the bound. A short last read puts the stream in its
        // fail state, which ends the loop, and gcount tells how much of the piece is real.
        in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, kMaxListFileBytes - text.size())));
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    return SplitLines(text);
}

// An empty list still writes a file, which ReadLines tells apart from a missing one.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return WriteFileAtomically(path, text);
}

// A number as the signature file writes it: optional blanks, sign and decimal digits.
int ToInteger(const std::string& text) {
    // No text at all counts as 0, while blanks or a sign without digits throw below.
    if (text.empty())
        return 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    const std::size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One above the int maximum is let through because its negative is valid: "-2147483648"
        // passes the range test below and "2147483648" fails it. Anything larger stops here,
        // before the sum can overflow, and leaves i short of the end, so it is refused.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            break;
    }
    if (i != text.size() || i == digits)
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    value = negative ? -value : value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::runtime_error("'" + text + "' is not a valid integer value");
    return static_cast<int>(value);
}

// Deletes one regular file whose every folder on the way is a real folder: opened one by one
// from the root without following a link, so no link anywhere can lead the deletion elsewhere.
// Empty on success, else why it was refused or failed.
std::string DeleteRegularFileNoLinks(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return "not an absolute path";
    std::vector<std::string> parts;
    std::string::size_type start = 1;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string part =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Refused, not resolved, so the walk below only goes downwards.
        if (part == "..")
            return "the path climbs with ..";
        // Empty and "." parts are dropped: "/a//./b" yields a and b.
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.empty())
        return "not a file";
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::strerror(errno);
    // Each folder is opened relative to the descriptor of the one before it, and just one
    // descriptor is open after each step. The last part is left out, as it is the file itself.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(dir);
        if (next < 0)
            return error == ELOOP || error == ENOTDIR ? "a symbolic link or file on the way"
                                                      : std::strerror(error);
        dir = next;
    }
    struct stat st {};
    std::string why;
    // Examines the entry itself, not a link's target, and through the folder's descriptor, so the
    // test and unlinkat below work in the same folder.
    if (::fstatat(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = std::strerror(errno);
    } else if (S_ISLNK(st.st_mode)) {
        why = "a symbolic link";
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
    } else if (::unlinkat(dir, parts.back().c_str(), 0) != 0) {
        why = std::strerror(errno);
    }
    ::close(dir);
    return why;
}

std::string PlainDate(TimeStamp t) {
    // Days since 1899-12-30 to a civil date (Howard Hinnant's algorithm).
    const long days = static_cast<long>(std::floor(t)) - 25569;  // to 1970-01-01
    // Moves the start of the count to 1 March of year 0, which puts a leap day at the end of its
    // year. For t = 25569, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10; that makes
    // day 1, month 1 and year 369 + 1600 + 1, so "1/1/1970".
    const long z = days + 719468;
    // Integer division rounds toward zero, so a negative z is lowered first to get the era below
    // it.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
}

std::string PlainTime(TimeStamp t) {
    // The remainder turns a fraction that rounds up to 86400 seconds into 00:00:00 instead of
    // 24:00:00. A fraction of 0.75 gives 64800 and "18:00:00".
    const long long secs = std::llround((t - std::floor(t)) * 86400.0) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60);
    return text;
}

// Ends a scan's progress window however the scan ends (a bad signature line throws).
class ProgressScope {
  public:
    ProgressScope(IScanProgress& progress, bool visible) : progress_(progress) { progress_.Open(visible); }
    ~ProgressScope() { progress_.Close(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    IScanProgress& progress_;
};

// With kKinds this gives the four keys a pass reads, in this order: machine services, machine
// programs, user services, user programs.
constexpr StartupRoot kRoots[] = {StartupRoot::Machine, StartupRoot::User};
constexpr StartupKind kKinds[] = {StartupKind::Services, StartupKind::Programs};

}  // namespace

// The shift wraps within the byte, so Unscramble gives back the exact text. The ignore list and
// the pending deletion are stored in this form.
std::string Scramble(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) + kScrambleOffset);
    return out;
}

std::string Unscramble(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleOffset);
    return out;
}

// In "Name=12000>500" the name is "Name", the size 12000 and the threshold 500. A line without =
// has no name, and Scan then uses "Unknown".
std::string SignatureName(const std::string& line) {
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// Takes the text between = and >, or up to the end when no > follows. Without = the size is 0.
int SignatureSize(const std::string& line) {
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return 0;
    const auto gt = line.find('>', eq + 1);
    return ToInteger(line.substr(eq + 1, gt == std::string::npos ? std::string::npos : gt - eq - 1));
}

// Without > the whole line is read as the number: "500" gives 500, while "Name=12000" throws.
int SignatureThreshold(const std::string& line) {
    const auto gt = line.find('>');
    return ToInteger(gt == std::string::npos ? line : line.substr(gt + 1));
}

// The search starts at the second character, so a single blank in front does not cut the data: "
// ab" stays whole, while "/bin/x -d" gives "/bin/x".
std::string SignatureProgramWord(const std::string& data) {
    if (data.size() > 1 && data.find(' ', 1) != std::string::npos)
        return data.substr(0, data.find(' '));
    return data;
}

// Cuts at the first blank wherever it stands. Data without one comes back whole, since substr
// takes npos as "to the end".
std::string WatchProgramWord(const std::string& data) {
    return data.substr(0, data.find(' '));
}

TrojanFolders TrojanFolders::Default(std::string programDir, std::string systemDir) {
    TrojanFolders folders;
    // The qualifier is needed: inside this struct, plain ProgramDir means the member and not the
    // function.
    folders.ProgramDir = programDir.empty() ? vantry::ProgramDir() : std::move(programDir);
    folders.SystemDir = systemDir.empty() ? SettingsDir() : std::move(systemDir);
    const std::string own = folders.ProgramDir + "/" + kSignatureFileName;
    // A signature file in the program folder wins over the installed one.
    folders.SignatureFile = Exists(own) ? own : InstalledFile(kSignatureFileName);
    const char* path = std::getenv("PATH");
    // An empty PATH is treated like an unset one.
    folders.SearchPath = path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    return folders;
}

// A list file that cannot be opened is no error and leaves its list empty.
TTrojanCheck::TTrojanCheck(TrojanFolders folders, TrojanFacilities facilities)
    : folders_(std::move(folders)), f_(std::move(facilities)) {
    if (Exists(folders_.ProgramDir + "/" + kPendingDeletionFileName))
        DeletePendingFiles();
    if (auto lines = ReadLines(folders_.SignatureFile))
        signatures_ = std::move(*lines);
    if (auto lines = ReadLines(folders_.SystemDir + "/" + kIgnoreFileName))
        ignoreList_ = std::move(*lines);
    // storeLoaded_ records that a store file was there, even an empty one. Without it, the first
    // WatchStartupEntries records the present entries instead of asking about them.
    if (auto lines = ReadLines(folders_.ProgramDir + "/" + kSafeStoreFileName)) {
        safeStore_ = std::move(*lines);
        storeLoaded_ = true;
    }
    busy_ = false;
}

// Follows links, unlike Exists, so the size is that of the program a link leads to. A path that is
// empty, cannot be examined or is not a regular file counts as 0.
std::int64_t TTrojanCheck::StartupFileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

// The path is brought into the stored form, upper case and then scrambled, so the lines can be
// compared as they are and the case of ASCII letters does not matter.
bool TTrojanCheck::IsIgnored(const std::string& path) const {
    const std::string key = Scramble(Upper(path));
    for (const std::string& line : ignoreList_) {
        if (line == key)
            return true;
    }
    return false;
}

void TTrojanCheck::AddToIgnoreList(const std::string& path) {
    if (IsIgnored(path))
        return;
    // The path stays in memory even when the write below fails, so the choice holds for the rest
    // of this run.
    ignoreList_.push_back(Scramble(Upper(path)));
    const std::string file = folders_.SystemDir + "/" + kIgnoreFileName;
    if (!WriteLines(file, ignoreList_))
        f_.Log.Line("The ignore list " + file + " could not be written: " + std::strerror(errno) + ".");
}

void TTrojanCheck::QueuePendingDeletion(const std::string& path) {
    // The file is a comma-separated list: a path holding a comma would come back as other paths.
    if (path.find(',') != std::string::npos) {
        f_.Log.Line("Not queued for deletion at the next start (the name holds a comma): " + path);
        return;
    }
    const std::string file = folders_.ProgramDir + "/" + kPendingDeletionFileName;
    if (!WriteLines(file, {Scramble(path)}))
        f_.Log.Line("The pending deletion of " + path + " could not be written to " + file + ".");
}

void TTrojanCheck::DeletePendingFiles() {
    const std::string file = folders_.ProgramDir + "/" + kPendingDeletionFileName;
    std::string joined;
    if (const auto lines = ReadLines(file)) {
        for (const std::string& line : *lines)
            joined += line;
    }
    // The list file is removed before the deletions start, so a path is tried once: a refusal is
    // logged and does not come back at every start.
    const std::string text = Unscramble(joined);
    ::unlink(file.c_str());
    std::string::size_type start = 0;
    // For "/a,/b" the pieces are 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and
    // the loop ends.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string path = text.substr(start, end - start);
        start = end + 1;
        if (path.empty())
            continue;
        // Only what an earlier removal meant: one regular file, reached through real folders.
        const std::string why = DeleteRegularFileNoLinks(path);
        if (why.empty()) {
            f_.Log.Line("Deleted " + path + ", left from an earlier trojan removal.");
        } else {
            f_.Log.Line("Did not delete " + path + ", left from an earlier trojan removal: " + why + ".");
        }
    }
}

bool TTrojanCheck::Happy99Present() const {
    return Exists(folders_.SystemDir + "/SKA.EXE");
}

void TTrojanCheck::RemoveHappy99() {
    const std::string& sys = folders_.SystemDir;
    ::unlink((sys + "/SKA.EXE").c_str());
    ::unlink((sys + "/SKA.DLL").c_str());
    std::error_code error;
    std::filesystem::copy_file(sys + "/WSOCK32.SKA", sys + "/WSOCK32.VN2",
                               std::filesystem::copy_options::overwrite_existing, error);
    ::unlink((sys + "/WSOCK32.SKA").c_str());
    if (!f_.Entries.RunOnceExists())
        return;
    // WSOCK32.DLL itself is not touched here. The run-once value holds a command that copies
    // WSOCK32.VN2, made above, over it later.
    f_.Entries.DeleteRunOnceValue("Ska.exe");
    f_.Entries.WriteRunOnceValue("VN2KSKA",
                                 "command /C copy " + sys + "/WSOCK32.VN2 " + sys + "/WSOCK32.DLL /Y");
}

// Gives back a word with a slash as written, the place found for a bare name, or the bare name
// itself when the search finds nothing. CheckSignature and RemoveAndShutDown take only a result
// with a leading slash for a file.
std::string TTrojanCheck::ProgramPath(const std::string& data) const {
    const std::string word = SignatureProgramWord(data);
    if (word.empty() || word.find('/') != std::string::npos)
        return word;
    // A bare name runs from the search path, as the system would start it.
    const std::string found = LookUpProgram(word, folders_.SearchPath);
    return found.empty() ? word : found;
}

// A failure is only logged and the caller carries on, so what follows a call must also be right
// with the computer still running.
void TTrojanCheck::PowerOff() {
    std::string why;
    if (!f_.Shutdown.PowerOff(why))
        f_.Log.Line("The computer could not be shut down: " + why);
}

// Runs once the start-up entry is gone. The path must not be empty, since front() needs a
// character; CheckSignature skips empty paths before it gets here.
void TTrojanCheck::RemoveAndShutDown(const std::string& path) {
    // Only a file the question named: a name found nowhere is no file of ours to delete, not
    // even one in the working folder.
    const bool file = path.front() == '/';
    if (file)
        ::unlink(path.c_str());
    f_.Box.Show(BoxKind::Warning,
                "Vantry has removed the trojan from registry startup, your computer will now shutdown.");
    // The file may still be in use; the next start deletes it in any case.
    if (file)
        QueuePendingDeletion(path);
    PowerOff();
}

// True when an entry matched, whatever the user answered. Scan therefore counts signatures with a
// match, not entries.
bool TTrojanCheck::CheckSignature(const std::string& name, int size, int threshold) {
    bool found = false;
    // Worked out in 64 bits, because the sum may pass the int range. Size 12000 with threshold 500
    // accepts files from 11500 to 12500 bytes, both ends included.
    const std::int64_t low = static_cast<std::int64_t>(size) - threshold;
    const std::int64_t high = static_cast<std::int64_t>(size) + threshold;
    for (const StartupRoot root : kRoots) {
        for (const StartupKind kind : kKinds) {
            // A key that gives no values is skipped, and the remaining keys are still read.
            const auto values = f_.Entries.ReadKey(root, kind);
            if (!values)
                continue;
            for (const StartupValue& value : *values) {
                const std::string path = ProgramPath(value.Data);
                if (path.empty())
                    continue;
                // A program that was not located counts as size 0, so it matches only when the
                // range includes 0; RemoveAndShutDown then removes no file for it.
                const std::int64_t fileSize = path.front() == '/' ? StartupFileSize(path) : 0;
                if (IsIgnored(path))
                    continue;
                if (fileSize < low || fileSize > high)
                    continue;
                if (f_.BringToFront)
                    f_.BringToFront();
                found = true;
                // Set before the box opens, so that WatchStartupEntries, should an event start it
                // meanwhile, does not put a second question on top.
                busy_ = true;
                if (f_.PlayAlert)
                    f_.PlayAlert();
                const BoxAnswer answer =
                    f_.Box.ShowWith(BoxKind::Warning, BoxButtons::YesNoIgnore,
                                    "Vantry may have detected a file that contains the trojan \"" + name +
                                        "\", would you like to permanently delete it?\r" + path);
                if (answer == BoxAnswer::Ignore) {
                    // Takes effect at once: the IsIgnored test above passes over this path in the
                    // values, keys and signatures still to come.
                    AddToIgnoreList(path);
                    busy_ = false;
                } else if (answer == BoxAnswer::Yes) {
                    const StartupChange change = f_.Entries.DeleteValue(root, kind, value.Name);
                    if (change.Ok) {
                        RemoveAndShutDown(path);
                    } else {
                        // Saying it was removed and switching the computer off would only start
                        // the trojan again at the next boot; the file stays too, so the entry
                        // still names what was matched and the next scan asks again.
                        f_.Log.Line("The start-up entry " + value.Name +
                                    " could not be removed: " + change.Reason);
                        f_.Box.Show(BoxKind::Warning,
                                    "Vantry could not remove the trojan from registry startup: " +
                                        change.Reason + "\r" + path);
                    }
                } else {
                    busy_ = false;
                }
            }
            // The Yes branch leaves busy_ set, so it is cleared here when the key's values are
            // done.
            busy_ = false;
        }
    }
    return found;
}

void TTrojanCheck::Scan(bool showWindow, bool writeLog) {
    const std::string logFile = folders_.ProgramDir + "/" + kScanLogFileName;
    // The log is written back whole with one line added, so the earlier lines must be read first.
    if (writeLog) {
        if (auto lines = ReadLines(logFile))
            scanLog_ = std::move(*lines);
    }
    std::uint8_t found = 0;
    ProgressScope window(f_.Progress, showWindow);
    f_.Progress.SetStatus("Scanning for trojans...");
    for (const std::string& line : signatures_) {
        if (line.empty())
            continue;
        std::string name = SignatureName(line);
        if (name.empty())
            name = "Unknown";
        // Both calls throw on a malformed number. That ends the whole scan, and the window's scope
        // object still closes the progress window.
        const int size = SignatureSize(line);
        const int threshold = SignatureThreshold(line);
        f_.Progress.SetDetail("Scanning for: " + name);
        if (CheckSignature(name, size, threshold))
            ++found;
    }
    if (Happy99Present()) {
        busy_ = true;
        if (f_.BringToFront)
            f_.BringToFront();
        f_.Box.Show(BoxKind::Warning,
                    "The trojan virus Happy99/SKA has been detected on this computer.Click OK to "
                    "continue.");
        RemoveHappy99();
        f_.Box.Show(BoxKind::Warning,
                    "The trojan virus Happy99/SKA has been removed. You must now reboot your computer.");
        PowerOff();
    }
    f_.Progress.SetDetail("Scanned for known signatures.");
    if (found > 0) {
        f_.Progress.SetStatus(std::to_string(found) + " trojans were found.");
    } else {
        f_.Progress.SetStatus("No trojans detected.");
        // ScanForUnknown may be unset, and calling an empty std::function throws, so it is tested
        // first.
        if (f_.ScanForUnknown && f_.ScanForUnknown())
            WatchStartupEntries();
        if (writeLog) {
            const TimeStamp now = f_.Clock.Now();
            // Only a scan without a signature match adds a line. In the plain formats a time stamp
            // of 25569.75 gives "1/1/1970=18:00:00 No trojans detected."
            scanLog_.push_back(DateText(now) + "=" + TimeText(now) + " No trojans detected.");
            if (!WriteLines(logFile, scanLog_))
                throw std::runtime_error("Cannot write " + logFile + ": " + std::strerror(errno));
        }
    }
    // Must come while the window object is still in scope, because its destructor closes the
    // progress window.
    if (showWindow)
        f_.Progress.Hold();
}

// The lines in memory are gone even when the file cannot be written; the result speaks for the
// file alone.
bool TTrojanCheck::ClearScanLog() {
    scanLog_.clear();
    return WriteLines(folders_.ProgramDir + "/" + kScanLogFileName, scanLog_);
}

bool TTrojanCheck::IsNewStartupEntry(const std::string& keyPath, const std::string& data) const {
    const std::string key = Upper(keyPath);
    const std::string rest = Upper(data);
    bool anyEntry = false;
    for (const std::string& line : safeStore_) {
        // Splits at the first =, so data with a = of its own stays whole, while a key path must
        // not contain one.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        anyEntry = true;
        if (Upper(line.substr(0, eq)) == key && Upper(line.substr(eq + 1)) == rest)
            return false;
    }
    // A store without a single usable line makes nothing new, so an empty store leads to no
    // questions.
    return anyEntry;
}

// Works in two modes, chosen by storeLoaded_. Without a store the pass records the entries it
// finds and asks nothing. Once a store is loaded or saved, later passes ask about entries that are
// not in it.
void TTrojanCheck::WatchStartupEntries() {
    for (const StartupRoot root : kRoots) {
        for (const StartupKind kind : kKinds) {
            const auto values = f_.Entries.ReadKey(root, kind);
            if (!values)
                continue;
            const std::string keyPath = StartupKeyPath(kind);
            for (const StartupValue& value : *values) {
                const std::string path = WatchProgramWord(value.Data);
                if (!storeLoaded_ && !busy_)
                    safeStore_.push_back(keyPath + "=" + value.Data);
                // The option is asked again for each entry and not once per pass, so a change made
                // while a box was open can still take effect.
                if (IsIgnored(path) || !storeLoaded_ || busy_ ||
                    !(f_.ScanForUnknown && f_.ScanForUnknown()) || !IsNewStartupEntry(keyPath, value.Data))
                    continue;
                if (f_.PlayAlert)
                    f_.PlayAlert();
                // Stays set until the key is done, so a pass asks at most one question per key;
                // further new entries of that key come up in a later pass.
                busy_ = true;
                if (f_.BringToFront)
                    f_.BringToFront();
                const BoxAnswer answer =
                    f_.Box.ShowWith(BoxKind::Warning, BoxButtons::YesNo,
                                    value.Data + "\rVantry is just performing " + "a safety check!\r" +
                                        "Do you want this program to start " + "everytime you run Windows?");
                if (answer == BoxAnswer::Yes) {
                    // The whole data is stored, not just the program word, so the same program
                    // with other arguments counts as new.
                    safeStore_.push_back(keyPath + "=" + value.Data);
                    f_.Box.Show(BoxKind::Warning, path + " has been marked as a safe registry setting.");
                } else if (answer == BoxAnswer::No) {
                    const StartupChange change = f_.Entries.DeleteValue(root, kind, value.Name);
                    // Not stored either way: one that stays is asked about again.
                    f_.Box.Show(BoxKind::Warning,
                                change.Ok ? std::string("Registry setting removed.")
                                          : "Registry setting could not be removed: " + change.Reason + ".");
                }
            }
            busy_ = false;
        }
    }
    const std::string file = folders_.ProgramDir + "/" + kSafeStoreFileName;
    if (!WriteLines(file, safeStore_))
        throw std::runtime_error("Cannot write " + file + ": " + std::strerror(errno));
    // Reached only when the store was written. If a first pass fails to write it, the next pass
    // records again instead of asking.
    storeLoaded_ = true;
}

// Without the user's formats (no window): a plain form.
std::string TTrojanCheck::DateText(TimeStamp t) const {
    // An unset formatter and one that returns an empty text both lead to the plain form.
    std::string text = f_.FormatDate ? f_.FormatDate(t) : std::string();
    return text.empty() ? PlainDate(t) : text;
}

std::string TTrojanCheck::TimeText(TimeStamp t) const {
    std::string text = f_.FormatTime ? f_.FormatTime(t) : std::string();
    return text.empty() ? PlainTime(t) : text;
}

}  // namespace vantry
