/*
 * Runs a real smbd for tests out of a temporary folder, with its own config, databases, port and
 * test users. Start prepares folder, config and accounts on first use, spawns smbd, then waits for
 * a client probe and for the end of its connection. AddShare and AddInclude rewrite the config and
 * reload a running server. Stop ends smbd with its process group; the destructor then removes the
 * folder and, as last holder of the users lock, the accounts. The proc functions start, time and
 * end child processes, while the process and connection checks read /proc.
 */
#include "support/PrivateSamba.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace vantry::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Users this harness creates carry this comment, so only they are ever deleted again.
constexpr const char* kUserComment = "vantry test user";
// Every running instance (in any test process) holds this lock shared; the last one to finish
// takes it exclusively and deletes the users the harness created.
constexpr const char* kUsersLockPath = "/run/lock/vantry-test-users.lock";

// Returns false so that a caller can report and leave in one statement. A null why drops the text.
bool Fail(std::string* why, const std::string& text) {
    if (why)
        *why = text;
    return false;
}

// Reads to the end of the stream instead of asking for the size first, since files below /proc
// report a size of 0. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the test brings out write errors still waiting in the buffer, such as a full
    // disk.
    return static_cast<bool>(out.flush());
}

bool Executable(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The built-in list stands in only for an unset PATH; a PATH that is set but empty finds
    // nothing.
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// The pointers lead into the given strings, so argv must stay alive and unchanged while the result
// is in use. The closing null marks the end for exec.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// A clean signal state for children whatever the test process has changed.
struct SpawnAttr {
    posix_spawnattr_t attr;
    // With ownGroup the child leads a new process group, so kill(-pid) also reaches its
    // descendants. Without it the child stays in the caller's group, as a program that calls
    // setsid itself needs: a group leader may not do that.
    explicit SpawnAttr(bool ownGroup = true) {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Group 0 stands for the child's own pid; it has no effect unless POSIX_SPAWN_SETPGROUP is
        // among the flags.
        posix_spawnattr_setpgroup(&attr, 0);
        const int group = ownGroup ? POSIX_SPAWN_SETPGROUP : 0;
        posix_spawnattr_setflags(&attr,
                                 static_cast<short>(group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct ProcStat {
    pid_t pid = 0, ppid = 0, pgrp = 0;
    char state = '?';
    std::string comm;
};

// Every process on the machine as /proc/PID/stat tells it.
std::vector<ProcStat> AllProcesses() {
    std::vector<ProcStat> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The process may have ended since the folder was listed; the text is then empty and the
        // test for parentheses skips it.
        const std::string stat = ReadAll("/proc/" + name + "/stat");
        const auto open = stat.find('(');
        // The name may hold spaces and parentheses itself, so it runs from the first "(" to the
        // last ")". For "12 (a) b) S 1 12" the name is "a) b" and the fields after it are read as
        // state S, parent 1, group 12.
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        ProcStat p;
        p.pid = static_cast<pid_t>(std::atoi(name.c_str()));
        p.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 1));
        rest >> p.state >> p.ppid >> p.pgrp;
        if (rest)
            out.push_back(p);
    }
    return out;
}

// A zombie stays listed until its parent reaps it, though it no longer runs. Counting it as alive
// would keep the waits going until they time out.
bool Live(const ProcStat& p) {
    return p.state != 'Z' && p.state != 'X';
}

bool GroupAlive(pid_t pgrp) {
    for (const auto& p : AllProcesses()) {
        if (p.pgrp == pgrp && Live(p))
            return true;
    }
    return false;
}

// A group lasts as long as one member does, so this can still have to wait after the leader itself
// has been reaped. A time-out of 0 makes a single check.
bool WaitGroupGone(pid_t pgrp, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (GroupAlive(pgrp)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// True once a TCP connection is accepted; it is closed again at once. The address must be numeric
// IPv4, as inet_pton resolves no names.
bool PortOpen(const std::string& address, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Device and inode together identify a file. stat follows links, so two /proc namespace entries
// match when both processes are in the same namespace.
bool SameFile(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The first "hosts:" line decides. "hosts: files" passes; "hosts: files dns" leaves "dns" in extra
// and fails, and so does a comment behind "files".
bool HostsFromFilesOnly(std::string* why) {
    std::ifstream in("/etc/nsswitch.conf");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key != "hosts:")
            continue;
        std::string source, extra;
        words >> source >> extra;
        if (source == "files" && extra.empty())
            return true;
        return Fail(why,
                    "/etc/nsswitch.conf resolves host names by more than files (run it through "
                    "scripts/netns-run)");
    }
    return Fail(why, "/etc/nsswitch.conf has no 'hosts: files' line (run it through scripts/netns-run)");
}

// An account that merely has the same name lacks the comment, so the clean-up leaves it alone.
bool CreatedByUs(const char* user) {
    const passwd* pw = getpwnam(user);
    return pw && pw->pw_gecos && std::strcmp(pw->pw_gecos, kUserComment) == 0;
}

// Creates the Unix user unless it exists; another test process may be doing the same right now,
// and useradd then fails on its lock or on the name, so look again and retry a few times.
bool EnsureUser(const char* user, std::string* why) {
    std::string out;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (getpwnam(user))
            return true;
        // The exit status is not looked at; the lookup after it decides, whoever created the user.
        // The tool's output is kept for the failure message.
        proc::Run({"useradd", "-M", "-s", "/usr/sbin/nologin", "-c", kUserComment, user}, 10s, &out);
        if (getpwnam(user))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return Fail(why, std::string("cannot create user ") + user + ": " + out);
}

int OpenUsersLock() {
    // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a child that inherited
    // the descriptor would keep it held after this process closed its own.
    const int fd = open(kUsersLockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // Accepts only a regular file owned by root with a single name, so a file somebody else put at
    // this path is not used as the lock.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain flock could block without limit, so it is tried every 20 ms without blocking until the
// deadline. Errors other than "held by another" or an interruption end the wait at once.
bool LockBounded(int fd, int op, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (flock(fd, op | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// proc

namespace proc {

// Starts a program in the background and returns its pid, or -1 when it cannot be started. An
// empty in or out means /dev/null. The output file is appended to, so the text of earlier runs
// survives a restart. argv needs at least the program's name.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            bool ownGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    if (out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    // File actions run in the order added: output 1 must already be redirected here, or errors
    // would go to the caller's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    SpawnAttr attr(ownGroup);
    auto args = Argv(argv);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr.attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Polls every 2 ms and reaps the child when it has ended, after which its pid may be reused. A pid
// that is no child of ours (ECHILD) counts as ended with status 0. A time-out of 0 is a single
// check.
bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (status)
                *status = r == pid ? st : 0;
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

void End(pid_t pid, std::chrono::milliseconds grace) {
    // kill gives 0 and negative numbers another meaning, whole groups of processes, so they must
    // not get that far.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    if (WaitExit(pid, grace))
        return;
    // The negative pid addresses the group, so this step needs a child that leads its own group,
    // as Spawn makes it with ownGroup.
    kill(-pid, SIGKILL);
    WaitExit(pid, 5s);
}

// Runs a tool with its input from a string and gathers its output and errors in one text. A tool
// that cannot start or runs out of time gives -1, with the reason in output.
int Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* output,
        const std::string& input) {
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps these ends out of children started elsewhere at the same time. The
    // copies made by dup2 below do not carry the flag, so the tool itself keeps them.
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    SpawnAttr attr;
    auto args = Argv(argv);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr.attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop the child's ends: while it held the writing end of outPipe itself,
    // the reads below would not see the end of the output.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        if (output)
            *output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    // The inputs we send are a few lines, far below the pipe's capacity.
    if (!input.empty() && write(inPipe[1], input.data(), input.size()) < 0) {
        // The tool will see an early EOF and say so in its output.
    }
    // Gives the tool the end of its input; one that reads until then would otherwise wait until
    // the time-out.
    close(inPipe[1]);

    std::string text;
    const auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{outPipe[0], POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing arrived in time; the check at the top of the loop then ends the run.
        if (n <= 0)
            continue;
        char buf[4096];
        const ssize_t got = read(outPipe[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        // The output ends only when the last holder of the pipe closes it, so a background process
        // the tool leaves behind with it open keeps this loop going until the time-out.
        if (got <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(got));
    }
    close(outPipe[0]);
    int status = 0;
    // A tool may close its output before it exits, so its end is waited for separately, with the
    // full time-out once more.
    if (timedOut || !WaitExit(pid, timedOut ? 0ms : timeout)) {
        // Run's children lead their own group, so this ends the tool's helpers too.
        kill(-pid, SIGKILL);
        WaitExit(pid, 5s, &status);
        if (output)
            *output = text + "\n[timed out]";
        return -1;
    }
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace proc

// ---------------------------------------------------------------------------------------------
// PrivateSamba

PrivateSamba::PrivateSamba(int port, std::string address) : port_(port), address_(std::move(address)) {
    // The default shares are only noted here; Prepare makes their folders and files. "docs" is for
    // the two test users, "public" is open to guests.
    shares_.push_back(
        {"docs", {"comment = Documents share", "read only = no", "valid users = smbalice smbbob"}});
    shares_.push_back({"public", {"comment = Public guest share", "read only = no", "guest ok = yes"}});
}

PrivateSamba::~PrivateSamba() {
    // The server goes first: it still uses the folder, and Stop finds the config and the helper's
    // pid file there.
    Stop();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    if (usersLock_ >= 0) {
        // The last instance anywhere removes the users the harness made; earlier ones leave them
        // to whoever still runs.
        if (flock(usersLock_, LOCK_EX | LOCK_NB) == 0) {
            for (const auto& account : {kAlice, kBob}) {
                if (CreatedByUs(account.name))
                    proc::Run({"userdel", account.name}, 10s);
            }
        }
        // Closing releases the lock, and only now: an instance starting meanwhile waits in Prepare
        // until the deletions are over, then creates the users afresh.
        close(usersLock_);
    }
}

// Goes through the needs in turn and reports the first one missing: root, the tools on the PATH, a
// separate network namespace, and host names resolved from files only.
bool PrivateSamba::CanRun(std::string* why) {
    if (geteuid() != 0)
        return Fail(why, "needs root (smbd, smbstatus and smbcontrol)");
    for (const char* tool : {"smbd", "smbclient", "smbstatus", "smbcontrol", "testparm", "smbpasswd",
                             "useradd", "userdel", "stdbuf"}) {
        if (!Executable(tool))
            return Fail(why, std::string(tool) + " not found");
    }
    // Process 1 stands for the machine's own network; sharing its namespace means no separate one
    // was set up.
    if (SameFile("/proc/self/ns/net", "/proc/1/ns/net")) {
        return Fail(why, "not inside a network namespace of its own (run it through scripts/netns-run)");
    }
    return HostsFromFilesOnly(why);
}

// Sets up the folder, share files, client and server config, users lock and accounts, in that
// order. It runs once per instance, from whichever of Start, AddShare or AddInclude comes first.
bool PrivateSamba::Prepare(std::string* why) {
    // Below scripts/netns-run's TMPDIR, which goes with the namespace even if this process is killed.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantry-smb-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return Fail(why, "mkdtemp " + tmpl + ": " + std::strerror(errno));
    // Set at once, so the destructor also removes the folder when a later step fails.
    dir_ = tmpl;
    // The users' smbd processes must reach the share folders below it.
    chmod(dir_.c_str(), 0755);
    std::error_code ec;
    for (const char* sub : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log", "shares",
                            "client/private", "client/lock", "client/state", "client/cache"}) {
        fs::create_directories(dir_ + "/" + sub, ec);
        if (ec)
            return Fail(why, "cannot create " + dir_ + "/" + sub + ": " + ec.message());
    }
    chmod((dir_ + "/private").c_str(), 0700);
    for (const auto& share : shares_) {
        fs::create_directories(SharePath(share.name), ec);
        // chmod is needed because the umask trims the mode of a new folder. The share must be
        // writable for the test users and the guest account, not just for root.
        chmod(SharePath(share.name).c_str(), 0777);
    }
    if (!WriteFile("docs", "readme.txt", "Read me first.\n") || !WriteFile("docs", "notes.txt", "Notes.\n") ||
        !WriteFile("public", "welcome.txt", "Welcome.\n")) {
        return Fail(why, "cannot write the share files below " + dir_);
    }

    // Client tools get folders of their own too, or they would set up messaging in /run/samba.
    std::ostringstream client;
    client << "[global]\n"
           << "   private dir = " << dir_ << "/client/private\n"
           << "   lock directory = " << dir_ << "/client/lock\n"
           << "   state directory = " << dir_ << "/client/state\n"
           << "   cache directory = " << dir_ << "/client/cache\n"
           << "   pid directory = " << dir_ << "/client/lock\n"
           << "   ncalrpc dir = " << dir_ << "/client/lock\n"
           << "   log file = " << dir_ << "/log/client.log\n"
           << "   netbios name = TESTCLIENT\n"
           << "   workgroup = TESTGRP\n"
           << "   disable netbios = yes\n";
    if (!WriteAll(ClientConfPath(), client.str()))
        return Fail(why, "cannot write " + ClientConfPath());
    if (!WriteConfig(why))
        return false;

    // The shared lock comes before the accounts are looked up; otherwise a finishing instance
    // could delete a user between the check here and its use. The wait is bounded, as the lock is
    // held exclusively only during a clean-up.
    usersLock_ = OpenUsersLock();
    if (usersLock_ < 0 || !LockBounded(usersLock_, LOCK_SH, 30s)) {
        return Fail(why, std::string("cannot lock ") + kUsersLockPath);
    }
    for (const auto& account : {kAlice, kBob}) {
        if (!EnsureUser(account.name, why))
            return false;
        // With -s smbpasswd reads from standard input and wants the new password twice, each on
        // its own line.
        const std::string pw = std::string(account.password) + "\n" + account.password + "\n";
        std::string out;
        if (proc::Run({"smbpasswd", "-c", ConfPath(), "-s", "-a", account.name}, 20s, &out, pw) != 0) {
            return Fail(why, std::string("smbpasswd -a ") + account.name + ": " + out);
        }
    }
    return true;
}

// Writes the whole smb.conf anew from port, address, includes and shares, so a change is made by
// altering those members and calling this again. Without an address smbd gets the interface "lo";
// a given one is narrowed to that single host by "/32".
bool PrivateSamba::WriteConfig(std::string* why) {
    const std::string& d = dir_;
    std::ostringstream c;
    // Directory settings first: smb.conf is read in order, and anything before them would open
    // the system's own databases.
    c << "[global]\n"
      << "   private dir = " << d << "/private\n"
      << "   lock directory = " << d << "/lock\n"
      << "   state directory = " << d << "/state\n"
      << "   cache directory = " << d << "/cache\n"
      << "   pid directory = " << d << "/pid\n"
      << "   ncalrpc dir = " << d << "/ncalrpc\n"
      << "   binddns dir = " << d << "/binddns\n"
      << "   log file = " << d << "/log/log.%m\n"
      << "   max log size = 1000\n"
      << "   log level = 1\n"
      << "   netbios name = TESTSRV\n"
      << "   workgroup = TESTGRP\n"
      << "   server string = private test smbd\n"
      << "   server role = standalone server\n"
      // Loopback only (in the test namespace: 127.0.0.1-9 and ::1), no NetBIOS, our own port.
      << "   interfaces = " << (address_.empty() ? std::string("lo") : address_ + "/32") << "\n"
      << "   bind interfaces only = yes\n"
      << "   smb ports = " << port_ << "\n"
      << "   disable netbios = yes\n"
      // No RPC daemons: nothing the tests use needs them, and on demand they would log to
      // /var/log/samba; started by hand they would listen on TCP 135.
      << "   rpc start on demand helpers = no\n"
      << "   passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
      << "   load printers = no\n"
      << "   printing = bsd\n"
      << "   printcap name = /dev/null\n"
      << "   disable spoolss = yes\n"
      << "   map to guest = Bad User\n"
      << "   guest account = nobody\n"
      << "   usershare max shares = 0\n";
    for (const auto& file : includes_)
        c << "   include = " << file << "\n";
    for (const auto& share : shares_) {
        c << "\n[" << share.name << "]\n";
        bool hasPath = false;
        for (const auto& p : share.params) {
            // Looks for a parameter beginning with "path"; "path = /x" keeps the share from
            // getting the default folder as well.
            hasPath = hasPath || p.rfind("path", 0) == 0;
            c << "   " << p << "\n";
        }
        if (!hasPath)
            c << "   path = " << SharePath(share.name) << "\n";
    }
    // Renamed into place so that a reader never sees half a file.
    const std::string tmp = ConfPath() + ".new";
    if (!WriteAll(tmp, c.str()) || rename(tmp.c_str(), ConfPath().c_str()) != 0) {
        return Fail(why, "cannot write " + ConfPath());
    }
    return true;
}

bool PrivateSamba::Start(std::string* why) {
    // A second call on a running server changes nothing. After Stop the folder is still there, so
    // a restart uses the same config, accounts and databases.
    if (Running())
        return true;
    if (dir_.empty() && !Prepare(why))
        return false;
    // dir_ is set early in Prepare and the lock late, so a folder without a lock tells of a set-up
    // that broke off in between.
    if (usersLock_ < 0)
        return Fail(why, "an earlier set-up failed");
    // smbd --foreground makes a session and process group of its own (never --no-process-group:
    // its SIGTERM to the group would then reach us too).
    pid_ = proc::Spawn({"smbd", "--foreground", "-s", ConfPath(), "-l", dir_ + "/log"}, "",
                       dir_ + "/log/smbd.stdout", false);
    if (pid_ < 0)
        return Fail(why, "cannot start smbd");
    if (!WaitReady(why)) {
        // Ends a server that did come up but did not become ready, so a failed Start leaves none
        // running.
        Stop();
        return false;
    }
    return true;
}

// Tries every 20 ms for up to 20 seconds. Each round first asks whether smbd has died, so a bad
// config is reported at once with the log instead of after the full wait.
bool PrivateSamba::WaitReady(std::string* why) {
    const auto deadline = Clock::now() + 20s;
    std::string out;
    for (;;) {
        int status = 0;
        if (proc::WaitExit(pid_, 0ms, &status)) {
            // The child is reaped already; forgetting its pid keeps Stop from signalling a process
            // that may have got the same number.
            pid_ = -1;
            return Fail(why, "smbd exited at start (status " + std::to_string(status) + "):\n" + LogTail());
        }
        // The cheap port check comes first, so smbclient is not started while nothing listens yet.
        if (PortOpen(Address(), port_) &&
            proc::Run({"smbclient", "-s", ClientConfPath(), "-p", std::to_string(port_),
                       "//" + Address() + "/public", "-N", "-c", "pwd"},
                      5s, &out) == 0) {
            break;
        }
        if (Clock::now() >= deadline)
            return Fail(why, "smbd not ready in time: " + out + "\n" + LogTail());
        std::this_thread::sleep_for(20ms);
    }
    // The probe's own connection must be gone before a test counts connections.
    if (!WaitForConnectionCount(0, 10s))
        return Fail(why, "the readiness probe's connection did not end");
    return true;
}

void PrivateSamba::Stop() {
    if (pid_ > 0) {
        // The parent takes its children with it.
        kill(pid_, SIGTERM);
        // Asks politely for 10 seconds, then kills the group. The group is smbd's own, so its
        // number equals pid_ and the test process is not in it.
        if (!proc::WaitExit(pid_, 10s)) {
            kill(-pid_, SIGKILL);
            proc::WaitExit(pid_, 5s);
        }
        // smbd itself is gone, but connection processes in its group may still be ending; a
        // restart must not meet them on the port or in the databases.
        if (!WaitGroupGone(pid_, 5s)) {
            kill(-pid_, SIGKILL);
            WaitGroupGone(pid_, 5s);
        }
        pid_ = -1;
    }
    if (!dir_.empty())
        EndDcerpcd();
}

// Ends a samba-dcerpcd that the group kill did not reach, found through the pid file in our own
// folder. Without that file the number reads as 0 and nothing is done.
void PrivateSamba::EndDcerpcd() {
    const std::string text = ReadAll(dir_ + "/pid/samba-dcerpcd.pid");
    const pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
    if (pid <= 1)
        return;
    // Only the one serving our config (its pid may have been reused since).
    std::string cmdline = ReadAll("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("samba-dcerpcd") == std::string::npos || cmdline.find(ConfPath()) == std::string::npos) {
        return;
    }
    // Looks in /proc instead of using WaitExit, which takes a process that is not our child for
    // ended straight away.
    auto alive = [pid] {
        for (const auto& p : AllProcesses()) {
            if (p.pid == pid)
                return Live(p);
        }
        return false;
    };
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (alive() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (alive())
        kill(pid, SIGKILL);
}

// Makes the share's folder, adds the share to the list and rewrites the config. A running server
// is told to reload; a stopped one reads the new file at its next start.
bool PrivateSamba::AddShare(const std::string& name, const std::vector<std::string>& params,
                            std::string* why) {
    if (dir_.empty() && !Prepare(why))
        return false;
    std::error_code ec;
    fs::create_directories(SharePath(name), ec);
    if (ec)
        return Fail(why, "cannot create " + SharePath(name) + ": " + ec.message());
    chmod(SharePath(name).c_str(), 0777);
    shares_.push_back({name, params});
    if (!WriteConfig(why))
        return false;
    return !Running() || Reload(why);
}

bool PrivateSamba::AddInclude(const std::string& file, std::string* why) {
    if (dir_.empty() && !Prepare(why))
        return false;
    // Kept in the list, because each later WriteConfig builds the file from scratch and would drop
    // the include otherwise.
    includes_.push_back(file);
    if (!WriteConfig(why))
        return false;
    return !Running() || Reload(why);
}

bool PrivateSamba::Reload(std::string* why) {
    std::string out;
    if (proc::Run({"smbcontrol", "-s", ConfPath(), "smbd", "reload-config"}, 10s, &out) != 0) {
        return Fail(why, "reload-config: " + out);
    }
    return true;
}

// Writes straight into the share's folder, past the server. The mode is set afterwards so that the
// test users can change a file that root created.
bool PrivateSamba::WriteFile(const std::string& share, const std::string& name, const std::string& content) {
    const std::string path = SharePath(share) + "/" + name;
    if (!WriteAll(path, content))
        return false;
    return chmod(path.c_str(), 0666) == 0;
}

// Lists the smbd children that each serve a client, told by parent, group and name together. A
// stopped server gives an empty list.
std::vector<pid_t> PrivateSamba::ConnectionProcesses() const {
    std::vector<pid_t> out;
    if (pid_ <= 0)
        return out;
    for (const auto& p : AllProcesses()) {
        // The helpers (smbd-notifyd, cleanupd) name themselves; a connection process stays "smbd".
        if (p.ppid == pid_ && p.pgrp == pid_ && p.comm == "smbd" && Live(p))
            out.push_back(p.pid);
    }
    return out;
}

// Waits for exactly this number: with count 1, two open connections keep it waiting as well as
// none.
bool PrivateSamba::WaitForConnectionCount(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    while (ConnectionProcesses().size() != count) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string PrivateSamba::LogTail(std::size_t bytes) const {
    std::string text;
    for (const char* file : {"/log/log.smbd", "/log/smbd.stdout"}) {
        const std::string t = ReadAll(dir_ + file);
        // Keeps the last bytes of each log: with a limit of 4000, a log of 10000 bytes is cut at
        // offset 6000. A missing log leaves just its heading.
        text += std::string("--- ") + file + "\n" + (t.size() > bytes ? t.substr(t.size() - bytes) : t);
    }
    return text;
}

}  // namespace vantry::test
