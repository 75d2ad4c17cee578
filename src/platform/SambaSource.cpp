/*
 * Answers listings of shares, connections, open files and sessions for the local Samba server, and
 * ends client connections, from what testparm and smbstatus print. TakeSnapshot loads the share
 * definitions, checks that smbd runs and that the caller is root, runs smbstatus and has Index
 * link sessions, tree connects and opens. An Init call takes its own shared hold on a snapshot,
 * the accessors return texts that live in it, and Exit lets go. FilesInit also goes by the
 * connection entry read last, so the order of accessor calls matters. KickUser picks processes
 * from a snapshot, but looks at each again before it signals it.
 */
#include "platform/SambaSource.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

namespace vantry {
namespace {

constexpr const char* kDefaultConf = "/etc/samba/smb.conf";
constexpr const char* kRootHint =
    "Vantry cannot read Samba's connections: smbstatus needs root. Run Vantry as root, or start the "
    "vantry-agent service (systemctl enable --now vantry-agent) and join the group vantry; see "
    "docs/agent.md.";
// The values ShareType returns. kIpcType also keeps IPC$ connects out of the matching of open
// files in Index.
constexpr std::uint16_t kDiskType = 0, kPrintType = 1, kIpcType = 3;
// Bounds on following `include =` lines: deeper or more is not a configuration but a loop.
constexpr int kMaxIncludeDepth = 8;
// The main file counts towards this bound, so at most 63 included files are watched.
constexpr std::size_t kMaxIncludes = 64;
// 1 MiB, the most StampConfiguration reads of one file; an include line past it is not followed.
constexpr std::size_t kMaxConfBytes = 1u << 20;

// A path from the caller wins over the environment, and the environment over the default. A
// variable that is set but empty counts as not set.
std::string ChooseConf(std::string given) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VANTRY_SMB_CONF"); env && *env)
        return env;
    return kDefaultConf;
}

// The start of a file, or "" when it cannot be read.
std::string ReadFileStart(const std::string& path, std::size_t limit = 256) {
    // A file that cannot be opened leaves the stream false, so the loop is skipped and the result
    // is empty, just as for an empty file. Where the difference matters, stat has to tell, as in
    // StampConfiguration.
    std::ifstream in(path, std::ios::binary);
    // In pieces, so that a small file costs what it holds, not the bound (which may be 1 MB).
    std::string text;
    char piece[4096];
    while (in && text.size() < limit) {
        // The last piece is cut to what the limit leaves: with a limit of 5000 the reads ask for
        // 4096 and then 904 bytes. A short read puts the stream in a failed state, which ends the
        // loop once its bytes are appended.
        in.read(piece, static_cast<std::streamsize>(std::min(sizeof piece, limit - text.size())));
        text.append(piece, static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    return text;
}

// The result points into the caller's text and must not outlive it.
std::string_view TrimView(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string Trim(const std::string& s) {
    return std::string(TrimView(s));
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 names pass through as they are.
// Share names are lowered here before they become keys of State::shareByName.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A positive decimal pid, or 0.
long ParsePid(std::string_view text) {
    // INT_MAX has ten digits, so a longer text is no pid, and the bound keeps the sum below within
    // a 64-bit long.
    if (text.empty() || text.size() > 10)
        return 0;
    long pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    // 2147483647 passes and 2147483648 gives 0; a larger number would not survive the cast to
    // pid_t in Terminate.
    return pid <= INT_MAX ? pid : 0;
}

std::string FirstLine(const std::string& text) {
    // Trimmed first, so that blank lines ahead of a message do not become its first line.
    const std::string t = Trim(text);
    return t.substr(0, t.find('\n'));
}

// "/a//b/./c/../d/" -> "/a/b/d"; a relative text stays as it is.
std::string Normalise(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return std::string(path);
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // At the root there is nothing left to drop, so "/../a" becomes "/a".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    // No parts left, as for "/" or "/a/..", means the root itself.
    return out.empty() ? "/" : out;
}

// The folder as Samba itself names it: links resolved where it exists, else written plainly.
std::string Canonical(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return path;
    // Given no buffer, realpath allocates the result, which has to be freed here. It fails for a
    // path that does not exist or cannot be walked, and then only the spelling is tidied.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    return Normalise(path);
}

bool IsBelow(std::string_view file, std::string_view folder) {
    // The root already ends in its slash, so the general test below, which wants a slash after the
    // folder's text, would turn down "/etc/hosts".
    if (folder == "/")
        return !file.empty() && file.front() == '/';
    // The slash has to follow the folder's whole text: "/srv/data/x" is below "/srv/data", while
    // "/srv/database/x" and "/srv/data" itself are not.
    return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 &&
           file[folder.size()] == '/';
}

// Samba's substitutions in a share's path that the snapshot can answer; nullopt for any other.
struct Macros {
    std::string_view service, user, home, client;
};
// With service "docs" and user "u1", "/srv/%S/%u" gives "/srv/docs/u1". One macro that cannot be
// answered voids the whole result, since a path with a gap in it would name a different folder.
std::optional<std::string> Substitute(std::string_view text, const Macros& m) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Steps on to the letter after the %; a % that ends the text has none.
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
            case '%':
                out += '%';
                break;
            case 'S':
                out += m.service;
                break;
            case 'U':
            case 'u':
                if (m.user.empty())
                    return std::nullopt;
                out += m.user;
                break;
            case 'H':
                if (m.home.empty())
                    return std::nullopt;
                out += m.home;
                break;
            case 'I':
            case 'm':
                if (m.client.empty())
                    return std::nullopt;
                out += m.client;
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

std::string ExeWithoutDeleted(std::string exe) {
    constexpr std::string_view kDeleted = " (deleted)";  // the package was upgraded under it
    // The link of a running program whose file was replaced reads like "/usr/sbin/smbd (deleted)".
    // Cut back to the plain path, it still equals smbdProgram_ in IsServerProgram.
    if (exe.size() > kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        exe.resize(exe.size() - kDeleted.size());
    return exe;
}

}  // namespace

// --- the real system -----------------------------------------------------------------------------

bool PosixSambaSystem::IsRoot() {
    return ::geteuid() == 0;
}

ISambaSystem::Process PosixSambaSystem::Inspect(long pid) {
    // alive is set only at the end, once the stat text was understood and showed a process that
    // has not exited; the early returns leave the defaults.
    Process p;
    if (pid <= 0)
        return p;
    const std::string dir = "/proc/" + std::to_string(pid);
    // "PID (COMM) STATE PPID ...": the name may itself hold ')' so look for the last one.
    const std::string stat = ReadFileStart(dir + "/stat", 1024);
    // In "812 (smbd) S 640 ..." the state stands two places after the ')' and the parent's pid
    // starts four places after it. A text too short for that is treated like a missing process.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return p;
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return p;  // exited, waiting to be reaped
    const size_t ppidAt = close + 4;
    p.parent = ParsePid(std::string_view(stat).substr(ppidAt, stat.find(' ', ppidAt) - ppidAt));
    char buf[4096];
    // readlink writes no terminating zero, so the length it returns is used. When the link cannot
    // be read, exe stays empty and the process still counts as alive; IsServerProgram turns it
    // down.
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0)
        p.exe = ExeWithoutDeleted(std::string(buf, static_cast<size_t>(n)));
    p.alive = true;
    return p;
}

int PosixSambaSystem::Terminate(long pid) {
    // kill takes 0 as the caller's own process group and negative numbers as other groups or every
    // process, so these must not reach it.
    if (pid <= 0)
        return ESRCH;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : errno;
}

std::string PosixSambaSystem::HomeOf(const std::string& account) {
    if (account.empty())
        return {};
    passwd pw{}, *found = nullptr;
    // getpwnam_r stores the texts that pw points to in this buffer, so the home is copied into the
    // result before the buffer goes. An unknown account, a failed lookup and an entry too large
    // for the buffer all give an empty home.
    std::vector<char> buf(16384);
    if (::getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return {};
    return pw.pw_dir ? pw.pw_dir : "";
}

std::chrono::steady_clock::time_point PosixSambaSystem::Now() {
    return std::chrono::steady_clock::now();
}

// --- the indexed snapshot ------------------------------------------------------------------------

// One tree connect: what a connection listing shows as one entry.
struct SambaSource::Connection {
    // Points into State::raw, so it holds only until the next snapshot is read into the same
    // State.
    const SmbTcon* tcon = nullptr;
    const SmbSession* session = nullptr;  // null when the snapshot has no such session
    std::string name;                     // the client
    std::uint32_t share = 0;              // in State::shares
    std::vector<std::uint32_t> files;     // its opens, in State::raw.opens, by time
};

// A snapshot and its indexes. Once no result set holds it, the next snapshot is read into the
// same storage, so that a steady population is read and indexed without allocating per entry.
struct SambaSource::State {
    // The indexes below hold pointers and positions into raw, so a change of raw needs a new run
    // of Index.
    SmbStatusSnapshot raw;
    std::vector<Share> shares;  // the definitions, then the services only tree connects name, IPC$ last
    // Gives a share's position in shares.
    std::unordered_map<std::string, std::uint32_t> shareByName;  // lower case
    std::vector<Connection> conns;                               // by time, then tcon id
    std::size_t connCount = 0;                                   // conns past it are spare storage
    // Runs parallel to shares; each list holds positions in conns, oldest first.
    std::vector<std::vector<std::uint32_t>> connsOfShare;
    std::vector<std::int32_t> ownerOf;  // per open: its connection, or -1
    std::vector<std::uint32_t> opensByTime, sessionsByNumber;
    const std::string none;  // what an entry without a user names

    // Scratch of the indexing, kept for the next.
    std::vector<const SmbTcon*> tconOrder;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> connsOfProcess;  // (pid, connection), sorted
    // Results of Canonical, so that each distinct path is resolved once per snapshot. folderOf
    // points at the values, which an unordered_map does not move when it grows.
    std::unordered_map<std::string, std::string> canonical;
    std::vector<const std::string*> folderOf;  // per connection: its share's folder for this session
    std::vector<std::uint32_t> candidates;
    std::string lowered;
};

namespace {

// Ids of a snapshot are decimal texts the reader wrote; 0 never names a process or session.
std::uint64_t IdValue(const std::string& text) {
    // Anything after the digits, or a number too large for 64 bits, gives 0 too, so "12x" is not
    // taken for 12.
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// Writes into the caller's string to use its capacity again, where Lower would build a new string
// for each tree connect. The returned reference is that same string and changes with the next
// call.
const std::string& LowerInto(std::string& out, const std::string& text) {
    out.assign(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The steps follow what each needs: connections refer to sessions and shares, and opens are
// matched against connections. raw must be filled and defs_ loaded beforehand, and the State must
// stay at its address, since pointers to its members are kept in it.
void SambaSource::Index(State& st) const {
    const SmbStatusSnapshot& snap = st.raw;
    const Definitions& defs = *defs_;

    // Sessions by number; of equal numbers the first listed is the one a tree connect names.
    st.sessionsByNumber.resize(snap.sessions.size());
    for (std::uint32_t i = 0; i < snap.sessions.size(); ++i)
        st.sessionsByNumber[i] = i;
    // Positions are sorted rather than the sessions, and stably, so that lower_bound lands on the
    // first listed of equal numbers.
    std::stable_sort(st.sessionsByNumber.begin(), st.sessionsByNumber.end(),
                     [&snap](std::uint32_t a, std::uint32_t b) {
                         return snap.sessions[a].sessionNumber < snap.sessions[b].sessionNumber;
                     });
    const auto sessionOf = [&](const SmbTcon& t) -> const SmbSession* {
        const std::uint64_t n = IdValue(t.sessionId);
        const auto it = std::lower_bound(
            st.sessionsByNumber.begin(), st.sessionsByNumber.end(), n,
            [&snap](std::uint32_t i, std::uint64_t v) { return snap.sessions[i].sessionNumber < v; });
        // The number finds the place, but the text decides: an id that is no plain number becomes
        // 0 in IdValue and must not pass for a session on that account.
        if (it == st.sessionsByNumber.end() || snap.sessions[*it].sessionNumber != n ||
            snap.sessions[*it].sessionId != t.sessionId)
            return nullptr;
        return &snap.sessions[*it];
    };

    // The shares: every defined one, and every service a tree connect names that no definition
    // does ([homes] under the user's name, a printer, a usershare).
    st.shares.assign(defs.shares.begin(), defs.shares.end() - 1);
    st.shareByName.clear();
    for (std::uint32_t i = 0; i < st.shares.size(); ++i)
        st.shareByName.emplace(Lower(st.shares[i].name), i);
    const auto definition = [&](const char* name) -> const ShareDefinition* {
        for (const ShareDefinition& d : defs.raw) {
            if (SameNameNoCase(d.name, name))
                return &d;
        }
        return nullptr;
    };
    std::vector<Share> served;
    for (const SmbTcon& t : snap.tcons) {
        const std::string& lower = LowerInto(st.lowered, t.service);
        // IPC$ is added separately below. A service met before is in shareByName through its
        // placeholder, so ten connects to one printer add one share.
        if (lower == "ipc$" || st.shareByName.count(lower) != 0)
            continue;
        st.shareByName.emplace(lower, UINT32_MAX);  // a placeholder until the shares are in order
        Share s{t.service, "", "", kDiskType};
        // The service name is tried as an account name, because [homes] serves each home folder
        // under its user's name.
        const std::string home = system_.HomeOf(t.service);
        const std::string usershare = defs.usersharePath.empty()
                                          ? std::string()
                                          : ReadFileStart(defs.usersharePath + "/" + Lower(t.service), 65536);
        // The first source that fits wins: [homes] for an account with a home folder, then a
        // usershare file of that name, then [printers]. When none fits, the service is still
        // listed, as a disk share without a path.
        if (const ShareDefinition* homes = definition("homes"); homes && !home.empty()) {
            // Without a path of its own, [homes] serves the home folder itself. With one, the
            // service name answers %S as well as %U, so "/data/%S" for service "u1" gives
            // "/data/u1". A macro for the client, such as %m, leaves the path empty, as one share
            // entry stands for all its clients.
            s.path = homes->path.empty()
                         ? home
                         : Substitute(homes->path, {t.service, t.service, home, {}}).value_or("");
            s.remark = homes->comment;
            s.type = homes->printable ? kPrintType : kDiskType;
        } else if (!usershare.empty()) {
            // One "key=value" a line, as `net usershare` writes them.
            std::string_view rest = usershare;
            while (!rest.empty()) {
                const std::string_view line = TrimView(rest.substr(0, rest.find('\n')));
                // Drops the line just read with its newline, or all that is left when the last
                // line has none. That case needs its own branch: npos + 1 is 0, so nothing would
                // be dropped and the loop would not end.
                rest.remove_prefix(std::min(rest.size(), rest.find('\n') == std::string_view::npos
                                                             ? rest.size()
                                                             : rest.find('\n') + 1));
                if (line.substr(0, 5) == "path=")
                    s.path = std::string(line.substr(5));
                else if (line.substr(0, 8) == "comment=")
                    s.remark = std::string(line.substr(8));
            }
        } else if (const ShareDefinition* printers = definition("printers");
                   printers && printers->printable) {
            s.path = printers->path;
            s.remark = printers->comment;
            s.type = kPrintType;
        }
        served.push_back(std::move(s));
    }
    // In order of name, so that the list does not depend on the order in which smbstatus prints
    // the connects.
    std::sort(served.begin(), served.end(), [](const Share& a, const Share& b) { return a.name < b.name; });
    for (Share& s : served)
        st.shares.push_back(std::move(s));
    // LoadDefinitions adds IPC$ even when no share is defined, so the assignment above, which
    // stops one short of the end, and this back() have an element to count on.
    st.shares.push_back(defs.shares.back());  // IPC$
    // Replaces the placeholders with the final positions, known only now that the served shares
    // are sorted.
    for (std::uint32_t i = 0; i < st.shares.size(); ++i)
        st.shareByName.insert_or_assign(Lower(st.shares[i].name), i);
    // Resized and then cleared list by list, so that the inner lists keep their storage from the
    // snapshot before.
    st.connsOfShare.resize(st.shares.size());
    for (auto& list : st.connsOfShare)
        list.clear();

    // Connections, oldest first.
    st.tconOrder.clear();
    for (const SmbTcon& t : snap.tcons)
        st.tconOrder.push_back(&t);
    // The connect's number breaks ties, so two connects of the same time keep their order from one
    // snapshot to the next.
    std::sort(st.tconOrder.begin(), st.tconOrder.end(), [](const SmbTcon* a, const SmbTcon* b) {
        return std::tie(a->connectedUs, a->tconNumber) < std::tie(b->connectedUs, b->tconNumber);
    });
    st.connsOfProcess.clear();
    st.canonical.clear();
    // The address returned is kept in folderOf and stays good until canonical is cleared for the
    // next snapshot.
    const auto canon = [&](const std::string& p) -> const std::string* {
        auto it = st.canonical.find(p);
        if (it == st.canonical.end())
            it = st.canonical.emplace(p, Canonical(p)).first;
        return &it->second;
    };
    st.folderOf.clear();
    st.connCount = 0;
    for (const SmbTcon* t : st.tconOrder) {
        // Entries left by an earlier snapshot are filled again before new ones are added. Adding
        // one may move the others, so the reference below is taken afterwards.
        if (st.connCount == st.conns.size())
            st.conns.emplace_back();
        const auto ci = static_cast<std::uint32_t>(st.connCount++);
        Connection& c = st.conns[ci];
        c.tcon = t;
        c.session = sessionOf(*t);
        // The session's name for the client comes first, the same one KickUser matches. The tree
        // connect's own name is used when there is no session or the session names no client.
        c.name.assign((c.session && !c.session->remoteMachine.empty()) ? c.session->remoteMachine
                                                                       : t->machine);
        c.share = st.shareByName.at(LowerInto(st.lowered, t->service));
        // A reused entry still lists the files of an earlier snapshot.
        c.files.clear();
        const Share& share = st.shares[c.share];
        st.connsOfShare[c.share].push_back(ci);
        // With IPC$ connects left out, no open is given to one, and a process with IPC$ and one
        // disk share counts as having a single connection.
        if (share.type != kIpcType)
            st.connsOfProcess.emplace_back(IdValue(t->pid), ci);
        const std::string_view user = c.session ? std::string_view(c.session->username) : std::string_view();
        // Worked out for each connection, since "/srv/%U" is a different folder for each user. A
        // share without a path, or with a macro that cannot be answered, keeps the empty folder.
        const std::string* folder = &st.none;
        if (share.path.find('%') == std::string::npos) {
            if (!share.path.empty())
                folder = canon(share.path);
        } else {
            // Only a path that names the home folder asks the account database for it.
            const std::string home = !user.empty() && share.path.find("%H") != std::string::npos
                                         ? system_.HomeOf(std::string(user))
                                         : std::string();
            const auto substituted = Substitute(share.path, {share.name, user, home, c.name});
            if (substituted && !substituted->empty())
                folder = canon(*substituted);
        }
        st.folderOf.push_back(folder);
    }
    // Stable, so that the connections of one process stay oldest first; taking the first candidate
    // below relies on it.
    std::stable_sort(st.connsOfProcess.begin(), st.connsOfProcess.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // Each open belongs to a tree connect of the process that holds it: the only one it has, or
    // the one whose folder the open is in, and among several of those (sessions multiplexed on
    // one connection) the one whose session has the open's uid, else the oldest.
    st.ownerOf.assign(snap.opens.size(), -1);
    std::vector<std::uint32_t>& candidates = st.candidates;
    for (std::uint32_t k = 0; k < snap.opens.size(); ++k) {
        const SmbOpen& o = snap.opens[k];
        const std::uint64_t pid = IdValue(o.pid);
        // After the sort, the entries of one process lie together, from first up to last. If the
        // pid has no entry the range is empty, and the open keeps the owner -1.
        const auto first = std::lower_bound(st.connsOfProcess.begin(), st.connsOfProcess.end(), pid,
                                            [](const auto& e, std::uint64_t v) { return e.first < v; });
        auto last = first;
        while (last != st.connsOfProcess.end() && last->first == pid)
            ++last;
        if (first == last)
            continue;
        candidates.clear();
        // A lone connection needs no comparison, which saves resolving the open's folder. With
        // "/srv/a" and "/srv/b" in one process, an open with service path "/srv/b" leaves only the
        // second as a candidate.
        if (last - first > 1) {
            const std::string* folder = canon(o.servicePath);
            for (auto it = first; it != last; ++it) {
                if (*st.folderOf[it->second] == *folder)
                    candidates.push_back(it->second);
            }
        }
        // Reached with a lone connection, or when no folder matched: all connections of the
        // process become candidates, so front() below has an element.
        if (candidates.empty()) {
            for (auto it = first; it != last; ++it)
                candidates.push_back(it->second);
        }
        std::uint32_t owner = candidates.front();
        // An open with a negative uid matches no session here and stays with the first candidate.
        for (std::uint32_t ci : candidates) {
            const SmbSession* s = st.conns[ci].session;
            if (s && o.uid >= 0 && s->uid == o.uid) {
                owner = ci;
                break;
            }
        }
        st.ownerOf[k] = static_cast<std::int32_t>(owner);
        st.conns[owner].files.push_back(k);
    }
    const auto byOpenTime = [&snap](std::uint32_t a, std::uint32_t b) {
        return std::tie(snap.opens[a].openedUs, snap.opens[a].path) <
               std::tie(snap.opens[b].openedUs, snap.opens[b].path);
    };
    // Stops at connCount, because the entries past it hold positions of an earlier snapshot, which
    // this one may not have.
    for (std::size_t ci = 0; ci < st.connCount; ++ci)
        std::sort(st.conns[ci].files.begin(), st.conns[ci].files.end(), byOpenTime);
    st.opensByTime.resize(snap.opens.size());
    for (std::uint32_t k = 0; k < snap.opens.size(); ++k)
        st.opensByTime[k] = k;
    // Lets FilesInit filter in a single pass and still list the files by time.
    std::sort(st.opensByTime.begin(), st.opensByTime.end(), byOpenTime);
}

// --- the source ----------------------------------------------------------------------------------

SambaSource::SambaSource(IProcessRunner& runner, ILog& log, std::string confPath,
                         std::chrono::milliseconds toolTimeout)
    : runner_(runner),
      log_(log),
      ownSystem_(std::make_unique<PosixSambaSystem>()),
      system_(*ownSystem_),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(toolTimeout),
      listingTimeout_(toolTimeout),
      tools_(SambaTools::Find()),
      smbdProgram_(Canonical(tools_.smbd)) {}

// Takes the system and the tools from the caller instead of making and finding them. The system is
// used by reference and ownSystem_ is left unset, so the caller must keep the system alive for as
// long as this object.
SambaSource::SambaSource(IProcessRunner& runner, ILog& log, ISambaSystem& system, std::string confPath,
                         std::chrono::milliseconds toolTimeout, SambaTools tools)
    : runner_(runner),
      log_(log),
      system_(system),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(toolTimeout),
      listingTimeout_(toolTimeout),
      tools_(std::move(tools)),
      smbdProgram_(Canonical(tools_.smbd)) {}

SambaSource::~SambaSource() = default;

// Samba keeps one lock file per process in this folder, so its stamp changes when a process comes
// or goes. The path is empty until the definitions are loaded.
std::string SambaSource::ConnectionFolder() const {
    return defs_ ? defs_->lockDir + "/msg.lock" : std::string();
}

ProcessResult SambaSource::Tool(const std::vector<std::string>& argv) {
    return runner_.Run(argv, timeout_);
}

// problem_ is set each time, but the log gets a line only when the text differs from the last one
// reported, so a server that stays down does not fill the log. A good snapshot clears
// lastReported_, after which the same text is logged again.
void SambaSource::Report(const std::string& problem) {
    problem_ = problem;
    if (problem == lastReported_)
        return;
    lastReported_ = problem;
    log_.Line(problem);
}

// Has a flag of its own instead of going through Report, so the hint does not displace the text
// kept in lastReported_.
void SambaSource::ShowRootHint() {
    problem_ = kRootHint;
    if (rootHintShown_)
        return;
    rootHintShown_ = true;
    log_.Line(kRootHint);
}

// The limit is passed in because the tools run under different ones: testparm under timeout_,
// smbstatus under a limit that adapts.
std::string SambaSource::Describe(const std::string& program, const ProcessResult& r,
                                  std::chrono::milliseconds timeout) const {
    switch (r.outcome) {
        case ProcessResult::Outcome::StartFailed:
            return "Vantry cannot start " + program + ".";
        case ProcessResult::Outcome::TimedOut:
            return program + " gave no answer within " + std::to_string(timeout.count()) + " ms.";
        case ProcessResult::Outcome::Signalled:
            return program + " was ended by a signal.";
        case ProcessResult::Outcome::TooMuchOutput:
            return program + " printed more than Vantry takes from it.";
        case ProcessResult::Outcome::Exited:
            break;
    }
    std::string text = program + " failed with exit code " + std::to_string(r.exitCode);
    const std::string why = FirstLine(r.err);
    return why.empty() ? text + "." : text + ": " + why;
}

// A good run sets the next limit to four times what it took: 2100 ms gives 8400 ms, within the
// bounds timeout_ and cap. A timeout doubles the limit up to the cap, and other failures leave it
// alone, as they say nothing about the time needed.
void SambaSource::AdaptListingTimeout(const ProcessResult& r, std::chrono::steady_clock::duration took) {
    // Never below timeout_, since std::clamp needs a lower bound that does not exceed the upper
    // one.
    const std::chrono::milliseconds cap = std::max(kLongestListingTimeout, timeout_);
    if (r.outcome == ProcessResult::Outcome::TimedOut) {
        // A server that is already big at the start has no successful run to go by.
        listingTimeout_ = std::min(listingTimeout_ * 2, cap);
    } else if (r.Ok()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(took);
        listingTimeout_ = std::clamp(ms * 4, timeout_, cap);
    }
}

// Records the failure and starts a pause, during which TakeSnapshot gives the same code again. The
// text goes to problem_ and not to the log.
std::int32_t SambaSource::Failed(const std::string& problem) {
    problem_ = problem;
    ++failures_;
    // The first four failures in a row pause for 1, 2, 4 and 8 times kFirstPause, unless
    // kLongestPause is shorter. The bound of 16 keeps the shift in range however long the failures
    // go on.
    const int doublings = std::min(failures_ - 1, 16);
    pauseUntil_ =
        system_.Now() + std::min<std::chrono::milliseconds>(kFirstPause * (1LL << doublings), kLongestPause);
    failedWith_ = -neterr::kRetry;
    return failedWith_;
}

// A missing folder gives a blank stamp, so one that is missing both before and now counts as
// unchanged.
SambaSource::FileStamp SambaSource::FolderStamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return FileStamp{true,
                     static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino),
                     static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec),
                     static_cast<long long>(st.st_mtim.tv_nsec)};
}

std::vector<std::pair<std::string, SambaSource::FileStamp>> SambaSource::StampConfiguration() const {
    // The main file, then every file an `include =` line names, breadth first (includes may
    // nest); a name with a substitution in it depends on the client and cannot be watched.
    std::vector<std::pair<std::string, FileStamp>> stamps;
    // Both the queue and the record of files taken: next walks along it while new names join at
    // the end. The main file goes in first, so stamps.front() is its stamp.
    std::vector<std::pair<std::string, int>> todo{{conf_, 0}};
    std::set<std::string> seen{conf_};
    for (size_t next = 0; next < todo.size(); ++next) {
        const auto [path, depth] = todo[next];
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            stamp = FileStamp{true,
                              static_cast<unsigned long long>(st.st_dev),
                              static_cast<unsigned long long>(st.st_ino),
                              static_cast<long long>(st.st_size),
                              static_cast<long long>(st.st_mtim.tv_sec),
                              static_cast<long long>(st.st_mtim.tv_nsec)};
        }
        // Missing files are recorded too, so that an included file that appears later makes the
        // stamps differ.
        stamps.emplace_back(path, stamp);
        // A file at the deepest level is still watched, but its own include lines are not
        // followed. Only regular files are read, since reading a pipe could block.
        if (!stamp.exists || !S_ISREG(st.st_mode) || depth >= kMaxIncludeDepth)
            continue;
        const std::string text = ReadFileStart(path, kMaxConfBytes);
        std::string_view rest = text;
        while (!rest.empty() && todo.size() < kMaxIncludes) {
            const size_t nl = rest.find('\n');
            std::string_view line = TrimView(rest.substr(0, nl));
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            const size_t eq = line.find('=');
            // Blanks around the key are dropped before it is compared. A comment line such as
            // "#include = /x" has another key and is passed over.
            if (eq == std::string_view::npos || !SameNameNoCase(TrimView(line.substr(0, eq)), "include"))
                continue;
            const std::string name(TrimView(line.substr(eq + 1)));
            if (name.empty() || name.front() != '/' || name.find('%') != std::string::npos)
                continue;
            // A file that includes itself, directly or through others, is already in seen and is
            // not queued again.
            if (seen.insert(name).second)
                todo.emplace_back(name, depth + 1);
        }
    }
    return stamps;
}

// Runs testparm only when there are no definitions yet or a stamp has changed. defs_ and stamps_
// are replaced together at the end, so a failure on the way leaves the old pair as it was, still
// matching.
std::int32_t SambaSource::LoadDefinitions() {
    // Taken before testparm runs: a file changed meanwhile then differs from the kept stamp and is
    // loaded again next time, where a later stamp would hide the change.
    auto stamps = StampConfiguration();
    if (!stamps.front().second.exists) {
        // An editor replacing the file, a package upgrade: it is back in a moment.
        problem_ = "The Samba configuration " + conf_ + " cannot be read.";
        return -neterr::kRetry;
    }
    if (defs_ && stamps == stamps_)
        return 0;

    // -s keeps testparm from waiting for a key, and -v makes it print defaults too, so the lock
    // and pid directories are named even when the file sets neither.
    const ProcessResult listing = Tool({tools_.testparm, "-s", "-v", conf_});
    if (!listing.Ok())
        return Failed(Describe("testparm", listing, timeout_));
    const TestParmListing parsed = ParseTestParm(listing.out);
    if (!parsed.ok)
        return Failed("Vantry cannot read what testparm printed: " + parsed.error);
    const auto absolute = [](const std::string& d) { return !d.empty() && d.front() == '/'; };
    // The pid files and the records of connection processes are looked up below these folders, so
    // a relative or missing one cannot be worked with.
    if (!absolute(parsed.lockDirectory) || !absolute(parsed.pidDirectory))
        return Failed("testparm did not name Samba's lock and pid directories.");

    auto defs = std::make_shared<Definitions>();
    for (const ShareDefinition& d : parsed.shares) {
        if (SameNameNoCase(d.name, "IPC$"))
            continue;  // always there, and always last
        defs->shares.push_back(Share{d.name, d.path, d.comment, d.printable ? kPrintType : kDiskType});
    }
    const std::string ipcRemark =
        parsed.serverString ? "IPC Service (" + *parsed.serverString + ")" : std::string("IPC Service");
    defs->shares.push_back(Share{"IPC$", "", ipcRemark, kIpcType});
    // Index needs the definitions as parsed, to find [homes] and [printers] for services without a
    // section of their own.
    defs->raw = parsed.shares;
    defs->pidDir = parsed.pidDirectory;
    defs->lockDir = parsed.lockDirectory;
    // This folder may be missing, unlike the two above; Index then looks for no usershares.
    defs->usersharePath = absolute(parsed.usersharePath) ? parsed.usersharePath : std::string();
    defs_ = std::move(defs);
    stamps_ = std::move(stamps);
    return 0;
}

// Both paths have their links resolved, the one from /proc by the kernel and smbdProgram_ by
// Canonical, so equal text means the same program file. The tests for empty keep two unknown paths
// from passing as equal.
bool SambaSource::IsServerProgram(const ISambaSystem::Process& p) const {
    return p.alive && !p.exe.empty() && !smbdProgram_.empty() && p.exe == smbdProgram_;
}

bool SambaSource::SmbdRunning() {
    // smbd names its pid file after itself, older releases with the configuration's name added.
    const std::string base = conf_.substr(conf_.rfind('/') + 1);
    // For "/etc/samba/smb.conf" the second name is "smbd-smb.conf.pid".
    for (const std::string& name : {std::string("smbd.pid"), "smbd-" + base + ".pid"}) {
        const long pid = ParsePid(Trim(ReadFileStart(defs_->pidDir + "/" + name)));
        // A pid file can outlast its smbd and the number can pass to another program, so the
        // process itself is looked at. The pid is kept for EndProcess, which accepts only children
        // of it.
        if (pid > 0 && IsServerProgram(system_.Inspect(pid))) {
            smbdPid_ = pid;
            return true;
        }
    }
    smbdPid_ = 0;
    return false;
}

void SambaSource::ForgetSnapshot() {
    // Kept for the next snapshot to be read into, unless a result set still reads it.
    if (state_ && state_.use_count() == 1)
        spare_ = std::move(state_);
    // If a result set still holds the snapshot, this gives up one hold only, and the listing stays
    // readable until it is closed.
    state_.reset();
    // The keys in here name processes of the snapshot that just went.
    ended_.clear();
}

// Returns 0 or a negative code. The old snapshot goes first, so after a failure state_ is empty
// and no later listing takes old entries for current ones.
std::int32_t SambaSource::TakeSnapshot() {
    ForgetSnapshot();
    // During the pause callers get the last failure's code at once, without a tool being started.
    if (failures_ > 0 && system_.Now() < pauseUntil_)
        return failedWith_;
    if (!tools_.Complete()) {
        problem_ = tools_.MissingText();
        if (!toolsReported_)
            log_.Line(problem_);
        toolsReported_ = true;
        return -neterr::kServiceNotStarted;
    }
    if (const std::int32_t rc = LoadDefinitions(); rc != 0)
        return rc;
    // The pid folder comes from defs_, so this has to follow LoadDefinitions.
    if (!SmbdRunning()) {
        Report("Samba's smbd is not running (no live smbd in " + defs_->pidDir + ").");
        return -neterr::kServiceNotStarted;
    }
    if (!system_.IsRoot()) {
        ShowRootHint();
        return -neterr::kAccessDenied;
    }
    // Copied, because AdaptListingTimeout changes listingTimeout_ before Describe names the limit
    // this run had.
    const std::chrono::milliseconds timeout = listingTimeout_;
    const auto started = system_.Now();
    const ProcessResult r = runner_.Run({tools_.smbstatus, "-s", conf_, "--json", "--resolve-uids"}, timeout);
    AdaptListingTimeout(r, system_.Now() - started);
    // This refusal is told from other failures by its text. It does not go through Failed, so no
    // pause starts and the next call tries again right away.
    if (r.outcome == ProcessResult::Outcome::Exited && r.exitCode == 1 &&
        r.err.find("only works as root") != std::string::npos) {
        ShowRootHint();
        return -neterr::kAccessDenied;
    }
    if (!r.Ok())
        return Failed(Describe("smbstatus", r, timeout));
    // Without its configuration smbstatus says so, reads Samba's default folders and answers
    // "nobody connected" with exit code 0.
    if (r.err.find("Can't load ") != std::string::npos)
        return Failed("smbstatus could not load " + conf_ + ".");
    // Reads into the storage of an earlier snapshot when one is free. If reading fails, the
    // storage goes back to spare_ for the next attempt.
    std::shared_ptr<State> st = spare_ ? std::move(spare_) : std::make_shared<State>();
    std::string error;
    const SmbStatusParse::Result read = reader_.Read(r.out, st->raw, error);
    if (read != SmbStatusParse::Result::Ok) {
        spare_ = std::move(st);
        if (read == SmbStatusParse::Result::NoState)
            return Failed("smbstatus printed no sessions.");
        return Failed("Vantry cannot read what smbstatus printed: " + error);
    }
    Index(*st);
    // Put in place only after indexing, so that a listing cannot meet a snapshot without its
    // indexes.
    state_ = std::move(st);
    snapshotAt_ = system_.Now();
    snapshotFolder_ = FolderStamp(ConnectionFolder());
    sharesOnly_ = false;
    // A good snapshot ends the row of failures, so the next one starts again with the shortest
    // pause.
    failures_ = 0;
    problem_.clear();
    lastReported_.clear();
    rootHintShown_ = false;
    return 0;
}

// Takes the snapshot at hand whatever its age, so the connection and file listings that follow a
// share listing describe the same moment.
std::int32_t SambaSource::EnsureSnapshot() {
    return state_ ? 0 : TakeSnapshot();
}

// --- shares --------------------------------------------------------------------------------------

namespace {

// Turns an entry number into a position in the snapshot and passes it to field. A number outside
// the set gives null, and so does any number after Exit, which empties the set; field therefore
// does not run without a snapshot behind it.
template <class F>
const char* Entry(const std::vector<std::uint32_t>& set, std::int32_t i, F&& field) {
    if (i < 0 || static_cast<size_t>(i) >= set.size())
        return nullptr;
    return field(set[static_cast<size_t>(i)]);
}

}  // namespace

std::int32_t SambaSource::SharesInit(NetString computer) {
    // Let go before anything else, so that ForgetSnapshot can keep the storage when this was the
    // last other hold.
    sharesState_.reset();
    // Only the local machine is answered for, so naming a computer is an error.
    if (computer)
        return -neterr::kInvalidLevel;
    // The start lists the shares three times in a row (the Shares page, the look at this
    // computer's shares, the first tick): a snapshot that served share lists only, and is fresh,
    // serves the next one too. Once connections, files or sessions were read from it, or a
    // connection process came or went, or the configuration changed, the next listing reads afresh.
    const bool reuse = state_ && sharesOnly_ && system_.Now() - snapshotAt_ < kSnapshotReuse &&
                       FolderStamp(ConnectionFolder()) == snapshotFolder_ && StampConfiguration() == stamps_;
    if (!reuse) {
        if (const std::int32_t rc = TakeSnapshot(); rc != 0)
            return rc;
        // Holds until a listing of connections, files or sessions, or KickUser, clears it.
        sharesOnly_ = true;
    }
    sharesState_ = state_;
    return static_cast<std::int32_t>(sharesState_->shares.size());
}

NetString SambaSource::ShareName(std::int32_t i) {
    // The text returned below belongs to the snapshot and can be relied on until SharesExit or the
    // next SharesInit.
    if (!sharesState_ || i < 0 || static_cast<size_t>(i) >= sharesState_->shares.size())
        return nullptr;
    return sharesState_->shares[static_cast<size_t>(i)].name.c_str();
}
NetString SambaSource::SharePath(std::int32_t i) {
    if (!sharesState_ || i < 0 || static_cast<size_t>(i) >= sharesState_->shares.size())
        return nullptr;
    return sharesState_->shares[static_cast<size_t>(i)].path.c_str();
}
NetString SambaSource::ShareRemark(std::int32_t i) {
    if (!sharesState_ || i < 0 || static_cast<size_t>(i) >= sharesState_->shares.size())
        return nullptr;
    return sharesState_->shares[static_cast<size_t>(i)].remark.c_str();
}

std::uint16_t SambaSource::ShareType(std::int32_t i) {
    // A number out of range gives 65535, since 0 is the type of a disk share.
    if (!sharesState_ || i < 0 || static_cast<size_t>(i) >= sharesState_->shares.size())
        return 65535;
    return sharesState_->shares[static_cast<size_t>(i)].type;
}

std::int32_t SambaSource::SharesExit() {
    sharesState_.reset();
    return 0;
}

// --- connections (tree connects) -----------------------------------------------------------------

std::int32_t SambaSource::ConnectionsInit(NetString computer, NetString share) {
    sharesOnly_ = false;
    connState_.reset();
    connections_.clear();
    connShare_ = cursor_ = -1;
    if (computer)
        return -neterr::kInvalidLevel;
    if (const std::int32_t rc = EnsureSnapshot(); rc != 0)
        return rc;
    // A missing share name ends up at end(), and so gets the same answer as an unknown one.
    const auto it = share ? state_->shareByName.find(Lower(share)) : state_->shareByName.end();
    if (it == state_->shareByName.end())
        return -neterr::kShareNotFound;
    connState_ = state_;
    connShare_ = static_cast<std::int32_t>(it->second);
    // These are positions in conns. connState_ keeps their snapshot alive even when state_ moves
    // on to a newer one.
    connections_ = connState_->connsOfShare[it->second];
    return static_cast<std::int32_t>(connections_.size());
}

NetString SambaSource::ConnectionName(std::int32_t i) {
    const char* name =
        Entry(connections_, i, [&](std::uint32_t c) { return connState_->conns[c].name.c_str(); });
    // Remembered for FilesInit, which can then list the files of just this connection. A number
    // out of range leaves the cursor where it was.
    if (name)
        cursor_ = i;
    return name;
}
NetString SambaSource::ConnectionUserName(std::int32_t i) {
    const char* user = Entry(connections_, i, [&](std::uint32_t c) {
        const SmbSession* s = connState_->conns[c].session;
        return (s ? s->username : connState_->none).c_str();
    });
    if (user)
        cursor_ = i;
    return user;
}

std::int32_t SambaSource::ConnectionsExit() {
    connState_.reset();
    connections_.clear();
    // With the cursor gone, a later FilesInit goes by account and folder alone.
    connShare_ = cursor_ = -1;
    return 0;
}

// --- open files ----------------------------------------------------------------------------------

std::int32_t SambaSource::FilesInit(NetString computer, NetString user, NetString path) {
    sharesOnly_ = false;
    filesState_.reset();
    files_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    if (const std::int32_t rc = EnsureSnapshot(); rc != 0)
        return rc;

    // The connection entry read last, asked for with its own account and share folder: its files.
    if (connState_ && cursor_ >= 0 && static_cast<size_t>(cursor_) < connections_.size()) {
        // Two clients may use one share under the same account, and account and folder alone would
        // mix their files. The cursor tells them apart, but counts only while the caller asks with
        // that entry's account and with the path as SharePath gives it, macros included.
        const Connection& c = connState_->conns[connections_[static_cast<size_t>(cursor_)]];
        const std::string& account = c.session ? c.session->username : connState_->none;
        if (path && account == (user ? user : "") && connState_->shares[c.share].path == path) {
            // From connState_ and not state_: the positions belong to the snapshot of the
            // connection listing, which may be an older one.
            filesState_ = connState_;
            files_ = c.files;
            return static_cast<std::int32_t>(files_.size());
        }
    }

    // Otherwise by account (the connection's, not the one a share forces) and folder.
    filesState_ = state_;
    const State& st = *state_;
    std::string folder;
    if (path) {
        // The path may be a share's with a macro in it: "/srv/%U" with user "u1" becomes
        // "/srv/u1". If a macro cannot be answered, the text is used as given.
        const auto substituted = Substitute(path, {{}, user ? user : "", {}, {}});
        folder = Canonical(substituted.value_or(path));
    }
    // Goes through the opens by time, so files_ needs no sorting. A missing user or path lets
    // every open pass that test.
    for (std::uint32_t k : st.opensByTime) {
        const SmbOpen& o = st.raw.opens[k];
        if (user) {
            const std::int32_t owner = st.ownerOf[k];
            const SmbSession* s = owner >= 0 ? st.conns[static_cast<size_t>(owner)].session : nullptr;
            // Without a known session, the open's own account is compared instead.
            if ((s ? s->username : o.username) != user)
                continue;
        }
        if (path && !IsBelow(o.path, folder))
            continue;
        files_.push_back(k);
    }
    return static_cast<std::int32_t>(files_.size());
}

NetString SambaSource::FilePath(std::int32_t i) {
    return Entry(files_, i, [&](std::uint32_t k) { return filesState_->raw.opens[k].path.c_str(); });
}
NetString SambaSource::FileUser(std::int32_t i) {
    // This is the account of the open itself, which can differ from the connection's account that
    // FilesInit selects by.
    return Entry(files_, i, [&](std::uint32_t k) { return filesState_->raw.opens[k].username.c_str(); });
}
NetString SambaSource::FileShare(std::int32_t i) {
    return Entry(files_, i, [&](std::uint32_t k) -> const char* {
        // Without an owning connection there is no share to name, so a valid entry can give null
        // here.
        const std::int32_t owner = filesState_->ownerOf[k];
        if (owner < 0)
            return nullptr;
        return filesState_->shares[filesState_->conns[static_cast<size_t>(owner)].share].name.c_str();
    });
}

std::int32_t SambaSource::FilesExit() {
    filesState_.reset();
    files_.clear();
    return 0;
}

// --- sessions ------------------------------------------------------------------------------------

std::int32_t SambaSource::SessionsInit(NetString computer) {
    sharesOnly_ = false;
    sessionsState_.reset();
    sessions_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    // A young snapshot serves whichever call took it; otherwise a new one is read. While this
    // listing is open, KickUser works from the same snapshot as long as state_ still holds it.
    const bool fresh = state_ && system_.Now() - snapshotAt_ < kSnapshotReuse;
    if (!fresh) {
        if (const std::int32_t rc = TakeSnapshot(); rc != 0)
            return rc;
    }
    sessionsState_ = state_;
    sessions_ = sessionsState_->sessionsByNumber;
    return static_cast<std::int32_t>(sessions_.size());
}

std::int32_t SambaSource::SessionId(std::int32_t) {
    return 0;
}
NetString SambaSource::SessionUser(std::int32_t i) {
    // This is the client's name, the text KickUser takes as its client; SessionUserName gives the
    // account.
    return Entry(sessions_, i,
                 [&](std::uint32_t s) { return sessionsState_->raw.sessions[s].remoteMachine.c_str(); });
}
NetString SambaSource::SessionUserName(std::int32_t i) {
    return Entry(sessions_, i,
                 [&](std::uint32_t s) { return sessionsState_->raw.sessions[s].username.c_str(); });
}

std::int32_t SambaSource::SessionsExit() {
    // Reset before ForgetSnapshot below, which keeps the storage only when no other hold is left.
    sessionsState_.reset();
    sessions_.clear();
    // What a sweep's snapshot shows is over once it ended connections.
    if (!ended_.empty())
        ForgetSnapshot();
    return 0;
}

// --- closing a client's session ------------------------------------------------------------------

std::int32_t SambaSource::EndProcess(const std::string& client, const std::string& pidText,
                                     const std::string& uniqueId) {
    // The signal is sent only to a live process that runs smbd's program, is a child of the main
    // smbd and still has the unique id from the snapshot. Each refusal is reported. Codes are
    // positive here, while the listings return negative ones.
    const long pid = ParsePid(pidText);
    const std::string what = "Vantry did not end process " + pidText + " of client " + client + ": ";
    if (pid <= 0) {
        Report(what + "not a process id.");
        return neterr::kSystemNetError;
    }
    if (pid == smbdPid_) {
        Report(what + "it is Samba's main smbd, which serves every client.");
        return neterr::kSystemNetError;
    }
    const ISambaSystem::Process p = system_.Inspect(pid);
    if (!p.alive)
        return 0;  // gone since the snapshot: already disconnected
    if (!IsServerProgram(p)) {
        Report(what + "it is not Samba's smbd (" + (p.exe.empty() ? "program unknown" : p.exe) + ").");
        return neterr::kSystemNetError;
    }
    // A second smbd with another configuration runs the same program, so the program alone does
    // not show which server a process belongs to; its parent does.
    if (smbdPid_ <= 0 || p.parent != smbdPid_) {
        Report(what + "it is not a connection process of the smbd serving " + conf_ + ".");
        return neterr::kSystemNetError;
    }
    // smbd keeps each process's unique id in its lock file; a pid taken over by another process
    // since the snapshot has another one there, or none.
    const std::string stored = Trim(ReadFileStart(defs_->lockDir + "/msg.lock/" + std::to_string(pid)));
    // A record that cannot be read is refused even when the snapshot has no id for the process
    // either.
    if (stored.empty() || stored != uniqueId) {
        Report(what + "Samba's record of the process does not match the connection.");
        return neterr::kSystemNetError;
    }
    const int err = system_.Terminate(pid);
    // ESRCH means the process exited between the check and the signal, so the client is
    // disconnected all the same.
    if (err == 0 || err == ESRCH)
        return 0;
    return err == EPERM ? neterr::kAccessDenied : neterr::kSystemNetError;
}

std::int32_t SambaSource::KickUser(NetString computer, NetString client, NetString user, std::int16_t) {
    sharesOnly_ = false;
    if (computer)
        return neterr::kInvalidLevel;
    std::string_view name = client ? client : "";
    // A client may be given with leading backslashes, as in \\host; only "host" is compared.
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    if (name.empty())
        return neterr::kClientNameNotFound;

    // Within a sweep (a session listing is open) its snapshot decides; alone, the state of now.
    const bool sweep = sessionsState_ != nullptr && sessionsState_ == state_;
    // If another listing has replaced state_ since the session listing was opened, this is no
    // longer a sweep and a new snapshot is taken.
    if (!sweep) {
        // TakeSnapshot gives negative codes and this method positive ones, hence the change of
        // sign.
        if (const std::int32_t rc = TakeSnapshot(); rc != 0)
            return -rc;
    }
    const State& st = *state_;
    // A missing or empty user stands for every session of the client.
    const bool anyUser = !user || !*user;
    // One client connection is one smbd process with all its sessions: it is ended as a whole.
    std::set<std::pair<std::string, std::string>> processes;
    // The set folds the sessions of one process together: three sessions in process 812 make one
    // entry and one signal.
    for (const SmbSession& s : st.raw.sessions) {
        if (SameNameNoCase(s.remoteMachine, name) && (anyUser || s.username == user))
            processes.emplace(s.pid, s.uniqueId);
    }
    if (processes.empty())
        return neterr::kClientNameNotFound;

    std::int32_t result = 0;
    const std::string who(name);
    for (const auto& [pid, uniqueId] : processes) {
        // A sweep may call once for each session of a client. The key makes the later calls skip a
        // process already ended, and it lasts as long as the snapshot does.
        const std::string key = pid + "/" + uniqueId;
        if (ended_.count(key))
            continue;  // an earlier session of this client ended it
        const std::int32_t code = EndProcess(who, pid, uniqueId);
        if (code == 0) {
            ended_.insert(key);
        } else if (result == 0 || code == neterr::kAccessDenied) {
            // The first failure is what gets returned, except that access denied replaces any
            // other. The loop goes on, so one refused process does not keep the rest from being
            // ended.
            result = code;
        }
    }
    // Alone, what the snapshot shows is over now; the next listing takes a new one.
    if (!sweep)
        ForgetSnapshot();
    return result;
}

}  // namespace vantry
