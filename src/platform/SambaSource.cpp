#include "platform/SambaSource.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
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

std::string ChooseConf(std::string given) {
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VANTRY_SMB_CONF"); env && *env)
        return env;
    return kDefaultConf;
}

// A small text file, or "" when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text;
}

std::string Trim(std::string s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.back()))
        s.pop_back();
    size_t i = 0;
    while (i < s.size() && space(s[i]))
        ++i;
    return s.substr(i);
}

// A positive decimal pid, or 0.
long ParsePid(const std::string& text) {
    if (text.empty() || text.size() > 10)
        return 0;
    long pid = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

std::string FirstLine(const std::string& text) {
    const std::string t = Trim(text);
    return t.substr(0, t.find('\n'));
}

// Share paths may be written with a trailing slash; the server reports them without.
std::string_view WithoutTrailingSlash(std::string_view p) {
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    return p;
}

template <class T, class F>
const char* Field(const std::vector<T>& set, std::int32_t i, F member) {
    if (i < 0 || static_cast<size_t>(i) >= set.size())
        return nullptr;
    return (set[static_cast<size_t>(i)].*member).c_str();
}

}  // namespace

bool PosixSambaSystem::IsRoot() {
    return ::geteuid() == 0;
}

bool PosixSambaSystem::IsSmbd(long pid) {
    if (pid <= 0)
        return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    // "PID (COMM) STATE ...": the name may itself hold ')' so look for the last one.
    const std::string stat = ReadSmallFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    const size_t open = stat.find('(');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) {
        return false;
    }
    const char state = stat[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;  // exited, waiting to be reaped
    if (stat.substr(open + 1, close - open - 1) == "smbd")
        return true;
    // The name can be changed by the process; the program file cannot.
    char buf[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    std::string exe(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";  // the package was upgraded under it
    if (exe.size() > kDeleted.size() &&
        exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        exe.resize(exe.size() - kDeleted.size());
    }
    return exe.substr(exe.rfind('/') + 1) == "smbd";
}

int PosixSambaSystem::Terminate(long pid) {
    if (pid <= 0)
        return ESRCH;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : errno;
}

std::chrono::steady_clock::time_point PosixSambaSystem::Now() {
    return std::chrono::steady_clock::now();
}

SambaSource::SambaSource(IProcessRunner& runner, ILog& log, std::string confPath,
                         std::chrono::milliseconds toolTimeout)
    : runner_(runner),
      log_(log),
      ownSystem_(std::make_unique<PosixSambaSystem>()),
      system_(*ownSystem_),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(toolTimeout) {}

SambaSource::SambaSource(IProcessRunner& runner, ILog& log, ISambaSystem& system, std::string confPath,
                         std::chrono::milliseconds toolTimeout)
    : runner_(runner),
      log_(log),
      system_(system),
      conf_(ChooseConf(std::move(confPath))),
      timeout_(toolTimeout) {}

SambaSource::~SambaSource() = default;

ProcessResult SambaSource::Tool(std::vector<std::string> argv) {
    return runner_.Run(argv, timeout_);
}

void SambaSource::Report(const std::string& problem) {
    if (problem == lastProblem_)
        return;
    lastProblem_ = problem;
    log_.Line(problem);
}

void SambaSource::ShowRootHint() {
    if (rootHintShown_)
        return;
    rootHintShown_ = true;
    log_.Line(kRootHint);
}

std::string SambaSource::Describe(const std::string& program, const ProcessResult& r) const {
    switch (r.outcome) {
        case ProcessResult::Outcome::StartFailed:
            return "Vantry cannot start " + program + " (is Samba installed?).";
        case ProcessResult::Outcome::TimedOut:
            return program + " gave no answer within " + std::to_string(timeout_.count()) + " ms.";
        case ProcessResult::Outcome::Signalled:
            return program + " was ended by a signal.";
        case ProcessResult::Outcome::Exited:
            break;
    }
    std::string text = program + " failed with exit code " + std::to_string(r.exitCode);
    const std::string why = FirstLine(r.err);
    return why.empty() ? text + "." : text + ": " + why;
}

std::int32_t SambaSource::LoadDefinitions() {
    struct stat st {};
    if (::stat(conf_.c_str(), &st) != 0) {
        haveDefinitions_ = false;
        Report("Vantry cannot read the Samba configuration " + conf_ + ".");
        return -1;
    }
    const ConfStamp now{static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long long>(st.st_mtim.tv_nsec)};
    if (haveDefinitions_ && now == stamp_)
        return 0;
    haveDefinitions_ = false;

    const ProcessResult listing = Tool({"testparm", "-s", conf_});
    if (!listing.Ok()) {
        Report(Describe("testparm", listing));
        return -1;
    }
    const TestParmListing parsed = ParseTestParm(listing.out);
    if (!parsed.ok) {
        Report("Vantry cannot read what testparm printed: " + parsed.error);
        return -1;
    }
    // Where smbd keeps its pid file and its per-process lock files; testparm prints defaults too.
    std::string dirs[2];
    const char* names[2] = {"pid directory", "lock directory"};
    for (int i = 0; i < 2; ++i) {
        const ProcessResult r = Tool({"testparm", "-s", conf_, std::string("--parameter-name=") + names[i]});
        if (!r.Ok()) {
            Report(Describe("testparm", r));
            return -1;
        }
        const auto value = ParseTestParmValue(r.out);
        if (!value || value->empty() || value->front() != '/') {
            Report(std::string("Vantry cannot read Samba's ") + names[i] + " from testparm.");
            return -1;
        }
        dirs[i] = *value;
    }

    definedShares_.clear();
    for (const ShareDefinition& d : parsed.shares) {
        if (SameNameNoCase(d.name, "IPC$"))
            continue;  // always there, and always last
        definedShares_.push_back(
            Share{d.name, d.path, d.comment, static_cast<std::uint16_t>(d.printable ? 1 : 0)});
    }
    const std::string ipcRemark =
        parsed.serverString ? "IPC Service (" + *parsed.serverString + ")" : std::string("IPC Service");
    definedShares_.push_back(Share{"IPC$", "", ipcRemark, 3});
    pidDir_ = dirs[0];
    lockDir_ = dirs[1];
    stamp_ = now;
    haveDefinitions_ = true;
    return 0;
}

bool SambaSource::SmbdRunning() {
    // smbd names its pid file after itself, older releases with the configuration's name added.
    const std::string base = conf_.substr(conf_.rfind('/') + 1);
    for (const std::string& name : {std::string("smbd.pid"), "smbd-" + base + ".pid"}) {
        const long pid = ParsePid(Trim(ReadSmallFile(pidDir_ + "/" + name)));
        if (pid > 0 && system_.IsSmbd(pid)) {
            smbdPid_ = pid;
            return true;
        }
    }
    smbdPid_ = 0;
    return false;
}

void SambaSource::ForgetSnapshot() {
    haveSnapshot_ = false;
    snapshot_ = SmbStatusSnapshot{};
}

std::int32_t SambaSource::TakeSnapshot() {
    ForgetSnapshot();
    if (LoadDefinitions() != 0)
        return -1;
    if (!SmbdRunning()) {
        Report("Samba's smbd is not running (no live smbd in " + pidDir_ + ").");
        return -neterr::kServiceNotStarted;
    }
    if (!system_.IsRoot()) {
        ShowRootHint();
        return -neterr::kAccessDenied;
    }
    const ProcessResult r = Tool({"smbstatus", "-s", conf_, "--json", "--resolve-uids"});
    if (r.outcome == ProcessResult::Outcome::Exited && r.exitCode == 1 &&
        r.err.find("only works as root") != std::string::npos) {
        ShowRootHint();
        return -neterr::kAccessDenied;
    }
    if (!r.Ok()) {
        Report(Describe("smbstatus", r));
        return -1;
    }
    SmbStatusParse parsed = ParseSmbStatusJson(r.out);
    switch (parsed.result) {
        case SmbStatusParse::Result::Error:
            Report("Vantry cannot read what smbstatus printed: " + parsed.error);
            return -1;
        case SmbStatusParse::Result::NoState:
            Report("Samba has no connection state to show yet.");
            return -neterr::kServiceNotStarted;
        case SmbStatusParse::Result::Ok:
            break;
    }
    snapshot_ = std::move(parsed.snapshot);
    snapshotAt_ = system_.Now();
    haveSnapshot_ = true;
    lastProblem_.clear();
    rootHintShown_ = false;
    return 0;
}

std::int32_t SambaSource::EnsureSnapshot() {
    return haveSnapshot_ ? 0 : TakeSnapshot();
}

bool SambaSource::SameProcess(const std::string& pidText, const std::string& uniqueId) {
    const long pid = ParsePid(pidText);
    if (pid <= 0 || !system_.IsSmbd(pid))
        return false;
    // smbd writes each process's unique id into its lock file; a pid taken over by a new smbd
    // process since the snapshot has another one there.
    const std::string stored = Trim(ReadSmallFile(lockDir_ + "/msg.lock/" + std::to_string(pid)));
    return stored.empty() || stored == uniqueId;
}

// --- shares --------------------------------------------------------------------------------------

std::int32_t SambaSource::SharesInit(NetString computer) {
    shares_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    if (const std::int32_t rc = TakeSnapshot(); rc != 0)
        return rc;
    shares_ = definedShares_;
    return static_cast<std::int32_t>(shares_.size());
}

NetString SambaSource::ShareName(std::int32_t i) {
    return Field(shares_, i, &Share::name);
}
NetString SambaSource::SharePath(std::int32_t i) {
    return Field(shares_, i, &Share::path);
}
NetString SambaSource::ShareRemark(std::int32_t i) {
    return Field(shares_, i, &Share::remark);
}

std::uint16_t SambaSource::ShareType(std::int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= shares_.size())
        return 65535;
    return shares_[static_cast<size_t>(i)].type;
}

std::int32_t SambaSource::SharesExit() {
    shares_.clear();
    return 0;
}

// --- connections (tree connects) -----------------------------------------------------------------

std::int32_t SambaSource::ConnectionsInit(NetString computer, NetString share) {
    connections_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    if (LoadDefinitions() != 0)
        return -1;
    const bool defined = share && std::any_of(definedShares_.begin(), definedShares_.end(),
                                              [&](const Share& s) { return SameNameNoCase(s.name, share); });
    if (!defined)
        return -neterr::kShareNotFound;
    if (const std::int32_t rc = EnsureSnapshot(); rc != 0)
        return rc;

    std::vector<const SmbTcon*> tcons;
    for (const SmbTcon& t : snapshot_.tcons) {
        if (SameNameNoCase(t.service, share))
            tcons.push_back(&t);
    }
    std::sort(tcons.begin(), tcons.end(), [](const SmbTcon* a, const SmbTcon* b) {
        return std::tie(a->connectedUs, a->tconNumber) < std::tie(b->connectedUs, b->tconNumber);
    });
    std::map<std::string, const SmbSession*> bySession;
    for (const SmbSession& s : snapshot_.sessions)
        bySession[s.sessionId] = &s;
    for (const SmbTcon* t : tcons) {
        const auto it = bySession.find(t->sessionId);
        const SmbSession* s = it == bySession.end() ? nullptr : it->second;
        connections_.push_back(Connection{(s && !s->remoteMachine.empty()) ? s->remoteMachine : t->machine,
                                          s ? s->username : std::string()});
    }
    return static_cast<std::int32_t>(connections_.size());
}

NetString SambaSource::ConnectionName(std::int32_t i) {
    return Field(connections_, i, &Connection::name);
}
NetString SambaSource::ConnectionUserName(std::int32_t i) {
    return Field(connections_, i, &Connection::user);
}

std::int32_t SambaSource::ConnectionsExit() {
    connections_.clear();
    return 0;
}

// --- open files ----------------------------------------------------------------------------------

std::int32_t SambaSource::FilesInit(NetString computer, NetString user, NetString path) {
    files_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    if (const std::int32_t rc = EnsureSnapshot(); rc != 0)
        return rc;

    // Opens name neither session nor tree connect: the user and the share's path are what
    // tie an open to the listing asked for.
    std::vector<const SmbOpen*> opens;
    for (const SmbOpen& o : snapshot_.opens) {
        if (user && o.username != user)
            continue;
        if (path && WithoutTrailingSlash(o.servicePath) != WithoutTrailingSlash(path))
            continue;
        opens.push_back(&o);
    }
    std::sort(opens.begin(), opens.end(), [](const SmbOpen* a, const SmbOpen* b) {
        return std::tie(a->openedUs, a->path) < std::tie(b->openedUs, b->path);
    });
    for (const SmbOpen* o : opens)
        files_.push_back(File{o->path, o->username});
    return static_cast<std::int32_t>(files_.size());
}

NetString SambaSource::FilePath(std::int32_t i) {
    return Field(files_, i, &File::path);
}
NetString SambaSource::FileUser(std::int32_t i) {
    return Field(files_, i, &File::user);
}
NetString SambaSource::FileShare(std::int32_t) {
    return nullptr;
}

std::int32_t SambaSource::FilesExit() {
    files_.clear();
    return 0;
}

// --- sessions ------------------------------------------------------------------------------------

std::int32_t SambaSource::SessionsInit(NetString computer) {
    sessions_.clear();
    if (computer)
        return -neterr::kInvalidLevel;
    const bool fresh = haveSnapshot_ && system_.Now() - snapshotAt_ < kSnapshotReuse;
    if (!fresh) {
        if (const std::int32_t rc = TakeSnapshot(); rc != 0)
            return rc;
    }
    std::vector<const SmbSession*> list;
    for (const SmbSession& s : snapshot_.sessions)
        list.push_back(&s);
    std::sort(list.begin(), list.end(),
              [](const SmbSession* a, const SmbSession* b) { return a->sessionNumber < b->sessionNumber; });
    for (const SmbSession* s : list)
        sessions_.push_back(Session{s->remoteMachine, s->username});
    return static_cast<std::int32_t>(sessions_.size());
}

std::int32_t SambaSource::SessionId(std::int32_t) {
    return 0;
}
NetString SambaSource::SessionUser(std::int32_t i) {
    return Field(sessions_, i, &Session::client);
}
NetString SambaSource::SessionUserName(std::int32_t i) {
    return Field(sessions_, i, &Session::user);
}

std::int32_t SambaSource::SessionsExit() {
    sessions_.clear();
    return 0;
}

// --- closing a client's session ------------------------------------------------------------------

std::int32_t SambaSource::KickUser(NetString computer, NetString client, NetString user, std::int16_t) {
    if (computer)
        return neterr::kInvalidLevel;
    std::string_view name = client ? client : "";
    while (!name.empty() && name.front() == '\\')
        name.remove_prefix(1);
    if (name.empty())
        return neterr::kClientNameNotFound;

    // Decide on the state of now, not of the last tick.
    if (const std::int32_t rc = TakeSnapshot(); rc != 0) {
        return rc == -1 ? neterr::kSystemNetError : -rc;
    }
    const bool anyUser = !user || !*user;
    // One client connection is one smbd process with all its sessions: it is ended as a whole.
    std::set<std::pair<std::string, std::string>> processes;
    for (const SmbSession& s : snapshot_.sessions) {
        if (SameNameNoCase(s.remoteMachine, name) && (anyUser || s.username == user)) {
            processes.emplace(s.pid, s.uniqueId);
        }
    }
    if (processes.empty())
        return neterr::kClientNameNotFound;

    std::int32_t result = 0;
    for (const auto& [pid, uniqueId] : processes) {
        if (ParsePid(pid) == smbdPid_) {
            result = neterr::kSystemNetError;  // never the parent: that would drop every client
            continue;
        }
        if (!SameProcess(pid, uniqueId))
            continue;  // gone since the snapshot: already closed
        const int err = system_.Terminate(ParsePid(pid));
        if (err == 0 || err == ESRCH)
            continue;
        const std::int32_t code = err == EPERM ? neterr::kAccessDenied : neterr::kSystemNetError;
        if (result == 0 || code == neterr::kAccessDenied)
            result = code;
    }
    // What the snapshot shows is over now; the next listing takes a new one.
    ForgetSnapshot();
    return result;
}

}  // namespace vantry
