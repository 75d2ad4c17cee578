// A Vantry that is not root watches this computer through the local vantry-agent's Unix socket,
// whose group decides who may: the test (root, inside scripts/netns-run) runs a private smbd and
// the real agent, and runs the watching side as a test user, which is this program started again
// under setpriv with VANTRY_TEST_WATCH naming the socket.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Model.h"
#include "core/Server.h"
#include "netinfo/AgentConnection.h"
#include "netinfo/ServerOnline.h"
#include "platform/AgentStream.h"
#include "platform/Paths.h"
#include "platform/SocketIo.h"
#include "support/FakeNetSource.h"
#include "support/PrivateSambaTest.h"
#include "support/SmbClient.h"
#include "support/TestUtil.h"
#include "support/TickHarness.h"

namespace vantry::test {
namespace {

using namespace std::chrono_literals;

// One program plays both sides here. Started normally, it prepares test accounts, a private smbd
// and a real agent on a Unix socket; started again with a socket path in its environment, it
// becomes a watcher or a prober that prints facts line by line and exits before any test runs. The
// tests compare those lines, and the agent's log, with what group membership should allow. The
// group and accounts have to exist before the agent starts, because it is given the group by name,
// and the agent has to listen before a watcher is launched.
constexpr const char* kWatchEnv = "VANTRY_TEST_WATCH";         // the socket: run as the watcher
constexpr const char* kProbeEnv = "VANTRY_TEST_PROBE";         // the socket: try every route
constexpr const char* kWatchForEnv = "VANTRY_TEST_WATCH_FOR";  // the client it waits to see
constexpr const char* kGroup = "vantry-watch-test";
constexpr const char* kMember = "vantry-watcher";
constexpr const char* kOutsider = "vantry-outsider";
// Accounts the test makes carry this comment, so that only they are ever deleted again.
constexpr const char* kAccountComment = "vantry watcher test user";

// ---------------------------------------------------------------------------------------------
// The watching side: ticks a cycle whose local computer goes through the socket, and prints what
// it saw, one fact a line.

int Watch(const std::string& socket, const std::string& client) {
    FakeNetSource direct;  // this user cannot read Samba: nothing may be asked of it
    TickHarness h(direct);
    FakeLog log;
    h.model.Context.Log = &log;
    h.model.Context.LocalAgentSocket = socket;
    ServerNodeT& local = h.AddComputer("", true);
    // The limit is real time, while the model lives on the harness clock, which moves one second
    // per round of about 100 ms. Up to some 150 model seconds therefore fit into these 15 s.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        h.clock.AdvanceSeconds(1);
        h.Tick();
        // Going offline ends the wait as well as seeing the client: a failed computer stays
        // offline until "Connect to server", so further rounds would only use up the rest of the
        // 15 s.
        if (!local.Online || FindUserNode(local.Users, client) != nullptr)
            break;
        std::this_thread::sleep_for(100ms);
    }
    // The uid comes from the process itself, so the parent can check that setpriv really switched
    // the account.
    std::printf("uid %u\n", static_cast<unsigned>(::getuid()));
    std::printf("online %d\n", local.Online ? 1 : 0);
    std::printf("direct calls %zu\n", direct.calls.size());
    ForEachNode(local.Users, [](const UserNodeT& u) {
        std::printf("user %s %s\n", u.Name.c_str(), u.User->UserName.c_str());
    });
    for (const std::string& line : log.lines)
        std::printf("log %s\n", line.c_str());
    // "Connect to server" once it went off line: what its box says.
    if (!local.Online) {
        // This second attempt comes after the online state and the log lines are printed, so it
        // cannot change them. Only the text it puts in the box is reported from here.
        SetServerOnline(local, true, h.box);
        for (const std::string& text : h.box.Texts())
            std::printf("box %s\n", text.c_str());
    }
    // The result is 0 whatever was seen. Judging the printed facts is left to the parent, which
    // takes another code as a broken run.
    return 0;
}

// Tries every way to the agent an account has by default: its Unix socket and TCP on loopback at
// the agent's port. One line each: "unix refused 13", "unix reply 3", "unix closed", "tcp
// 127.0.0.1 refused", ...
std::string Route(int fd, bool withErrno) {
    // A negative descriptor means the connect failed. errno is read at this point, so a caller
    // that passes withErrno must leave the connect's error in it; a permission failure then reads
    // "refused 13".
    if (fd < 0)
        return withErrno ? "refused " + std::to_string(errno) : std::string("refused");
    // A request is one block of fixed size: the command, then zero bytes up to kAgentBlockSize.
    const std::string block = [] {
        std::string b = "SharesInit";
        b.resize(kAgentBlockSize, '\0');
        return b;
    }();
    std::string reply;
    if (SendWithDeadline(fd, block.data(), block.size(), std::chrono::steady_clock::now() + 2s)) {
        const auto end = std::chrono::steady_clock::now() + 3s;
        // A reply may arrive in pieces, so reading goes on until the "\r\r" that ends it, the
        // peer's close, or 3 s.
        while (std::chrono::steady_clock::now() < end && reply.find("\r\r") == std::string::npos) {
            if (WaitForSocket(fd, POLLIN, end) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            // EAGAIN and EINTR only mean "try again" for this non-blocking read. End of stream (0)
            // or another error ends the loop with whatever has arrived.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (n > 0)
                reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t end = reply.find("\r\r");
    // The text before the terminator is the answer, so "3\r\r" becomes "reply 3". Without a
    // terminator the result is "closed", which covers a failed send and a peer silent for 3 s as
    // well as a real close.
    return end == std::string::npos ? "closed" : "reply " + reply.substr(0, end);
}

int Probe(const std::string& socket) {
    errno = 0;
    const int unixFd = ConnectUnix(socket, 2s);
    // Saved at once, because getuid's printf may change errno before Route reads it; the value is
    // put back just before that call.
    const int unixErrno = errno;
    std::printf("uid %u\n", static_cast<unsigned>(::getuid()));
    errno = unixErrno;
    std::printf("unix %s\n", Route(unixFd, true).c_str());
    // Both loopback families are tried, since a listener on one says nothing about the other. The
    // error number is left out, and the tests compare the bare word "refused".
    for (const char* host : {"127.0.0.1", "::1"})
        std::printf("tcp %s %s\n", host, Route(ConnectTcp(host, kAgentPort, 2s), false).c_str());
    return 0;
}

// Runs before any test, and only in the program started again as the watcher.
class WatcherMode final : public ::testing::Environment {
  public:
    void SetUp() override {
        // The probe variable is looked at first, so it wins if both are set. WatchAs has to clear
        // it after each run, or the next watcher would probe instead.
        if (const char* probe = std::getenv(kProbeEnv)) {
            const int code = Probe(probe);
            // _Exit does not flush stdio, and output to a pipe is buffered, so without this the
            // parent would get nothing.
            std::fflush(stdout);
            // Leaves at once, without running a test or a suite's teardown: the child must not
            // touch the parent's accounts, smbd or agent.
            std::_Exit(code);
        }
        const char* socket = std::getenv(kWatchEnv);
        // Neither variable is set in an ordinary run, so control goes back to GoogleTest and the
        // tests follow.
        if (socket == nullptr)
            return;
        const char* client = std::getenv(kWatchForEnv);
        const int code = Watch(socket, client ? client : "");
        std::fflush(stdout);
        std::_Exit(code);
    }
};

// Registered during static initialisation, before RUN_ALL_TESTS can start. GoogleTest owns the
// object from then on, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kWatcherMode =
    ::testing::AddGlobalTestEnvironment(new WatcherMode);

// ---------------------------------------------------------------------------------------------
// The test side.

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so callers can print a log that does
    // not exist yet.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool OnPath(const std::string& name) {
    std::string out;
    // The name travels as the shell's $0 and not as part of the script, so the shell never parses
    // it as code.
    return proc::Run({"sh", "-c", "command -v \"$0\"", name}, 5s, &out) == 0;
}

// An account counts as the test's own only if its comment field matches exactly; a missing account
// gives false.
bool Ours(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw && pw->pw_gecos && std::strcmp(pw->pw_gecos, kAccountComment) == 0;
}

// useradd and groupadd fail while another test process holds the account files' lock: look again
// and retry a few times.
bool Retried(const std::vector<std::string>& argv, const std::function<bool()>& done, std::string* why) {
    std::string out;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The wanted state decides, not the command's exit code. It is checked before the command,
        // so nothing runs when the work is already done, and again after it, so an account that
        // another process has just made also counts as success.
        if (done())
            return true;
        proc::Run(argv, 10s, &out);
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    *why = argv.front() + " failed: " + out;
    return false;
}

// One smbd, one agent and one set of accounts serve the whole suite, so its state is static. Tests
// that need other flags or another socket mode start an ExtraAgent and leave the shared one as it
// is.
class NonRootWatcher : public PrivateSambaTest {
  protected:
    // Each early return leaves its cause behind: skipReason_ when the machine lacks something,
    // startError_ when a step that should have worked did not. The agent comes last, since it
    // needs the group, the smbd's configuration and the socket's folder.
    static void SetUpTestSuite() {
        if (!CanRun())
            return;
        for (const char* tool : {"setpriv", "groupadd", "groupdel", "usermod"}) {
            if (!OnPath(tool)) {
                skipReason_ = std::string(tool) + " not found";
                return;
            }
        }
        // The agent is looked for beside the test program: "/build/bin/tests" leads to
        // "/build/bin/vantry-agent".
        const std::string self = ExecutablePath();
        program_ = self.substr(0, self.rfind('/')) + "/vantry-agent";
        if (::access(program_.c_str(), X_OK) != 0) {
            skipReason_ = program_ + " is not built";
            return;
        }
        // Accounts of these names without the test's comment stop the suite before MakeAccounts,
        // which would otherwise add somebody else's account to the group.
        for (const char* user : {kMember, kOutsider}) {
            if (::getpwnam(user) != nullptr && !Ours(user)) {
                skipReason_ = std::string("an account named ") + user + " exists and is not the test's";
                return;
            }
        }
        std::string why;
        if (!MakeAccounts(&why)) {
            startError_ = why;
            return;
        }

        if (!StartSamba())
            return;
        // The watcher reaches the socket through its folder.
        socketDir_ = samba_->Dir() + "/agent";
        // create_directory's mode passes through the umask, so the chmod after it sets 0755
        // whatever the umask is. Other users need the execute bit to get to the socket inside.
        std::filesystem::create_directory(socketDir_);
        ::chmod(socketDir_.c_str(), 0755);
        socket_ = socketDir_ + "/agent.sock";
        agentLog_ = samba_->Dir() + "/agent.log";
        // With "--listen none" the socket is the only way in, so whatever a watcher learns from
        // this agent came through it.
        agent_ = proc::Spawn({program_, "--listen", "none", "--socket", socket_, "--socket-group", kGroup,
                              "--smb-conf", samba_->ConfPath(), "--io-timeout", "2000"},
                             "", agentLog_);
        // Readiness is tested by connecting, since a socket file can exist before anybody listens
        // on it. The test is root, so the file's mode does not stop it.
        const bool up = agent_ > 0 && WaitUntil(
                                          [] {
                                              const int fd = ConnectUnix(socket_, 500ms);
                                              if (fd >= 0)
                                                  ::close(fd);
                                              return fd >= 0;
                                          },
                                          10s);
        if (!up)
            startError_ = program_ + " did not start listening on " + socket_ + ":\n" + ReadFile(agentLog_);
    }

    static void TearDownTestSuite() {
        // The agent ends before the base class takes its smbd down, because its socket, log and
        // configuration all lie in that smbd's folder.
        if (agent_ > 0)
            proc::End(agent_, 3s);
        // Forgotten so that a later teardown cannot signal another process that was given the same
        // pid.
        agent_ = -1;
        PrivateSambaTest::TearDownTestSuite();
        // Only what this test made goes.
        for (const char* user : {kMember, kOutsider}) {
            if (Ours(user))
                proc::Run({"userdel", user}, 10s);
        }
        // A group has no comment field to mark it, so a flag remembers who made it. A group that
        // was there before the suite stays.
        if (madeGroup_ && ::getgrnam(kGroup) != nullptr)
            proc::Run({"groupdel", kGroup}, 10s);
        madeGroup_ = false;
    }

    // The order matters: usermod can only join an existing account to an existing group. Each step
    // checks the state first, so accounts that are already there with the test's comment are used
    // again.
    static bool MakeAccounts(std::string* why) {
        if (::getgrnam(kGroup) == nullptr) {
            if (!Retried(
                    {"groupadd", "--system", kGroup}, [] { return ::getgrnam(kGroup) != nullptr; }, why))
                return false;
            madeGroup_ = true;
        }
        for (const char* user : {kMember, kOutsider}) {
            // The accounts get no home folder and no login shell. Neither is missed, as setpriv
            // starts the program directly.
            if (!Retried(
                    {"useradd", "-M", "-s", "/usr/sbin/nologin", "-c", kAccountComment, user},
                    [user] { return ::getpwnam(user) != nullptr; }, why)) {
                return false;
            }
        }
        // Membership as the system keeps it: the watcher gets its groups from the account files.
        return Retried(
            {"usermod", "-a", "-G", kGroup, kMember}, [] { return InGroup(kMember); }, why);
    }

    static bool InGroup(const char* user) {
        const group* g = ::getgrnam(kGroup);
        // gr_mem names the supplementary members, which is what usermod -a -G changes. A missing
        // group gives a null list and so false.
        for (char** m = g ? g->gr_mem : nullptr; m && *m; ++m) {
            if (std::strcmp(*m, user) == 0)
                return true;
        }
        return false;
    }

    void SetUp() override {
        PrivateSambaTest::SetUp();
        // After a skip or a failed start samba_ may not be usable, so the check below must not
        // run.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A client left from the previous test would show up in this test's listing, so each test
        // starts from zero connections.
        ASSERT_TRUE(samba_->WaitForConnectionCount(0, 15s)) << "clients of an earlier test still connected";
    }

    // This program again, as the user with the groups the account files give it, watching for
    // the client (or, with `probe`, trying every route); what it printed.
    static std::string WatchAs(const char* user, const std::string& client,
                               const std::string& socket = socket_, bool probe = false) {
        const passwd* pw = ::getpwnam(user);
        if (pw == nullptr)
            return "no user " + std::string(user);
        ::setenv(probe ? kProbeEnv : kWatchEnv, socket.c_str(), 1);
        ::setenv(kWatchForEnv, client.c_str(), 1);
        // The child inherits this process's environment, so the variables are set around the run
        // and removed straight after it. One left behind would turn a later start of this program
        // into a watcher.
        std::string out;
        // --init-groups takes the supplementary groups from the account files, which is how the
        // member comes to hold the socket's group. The 60 s are well above the 15 s a watcher
        // waits by itself.
        const int code = proc::Run(
            {"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
             "--init-groups", "--no-new-privs", "--", ExecutablePath()},
            60s, &out);
        ::unsetenv(kProbeEnv);
        ::unsetenv(kWatchEnv);
        ::unsetenv(kWatchForEnv);
        EXPECT_EQ(code, 0) << out;
        return out;
    }
    static std::string ProbeAs(const char* user, const std::string& socket) {
        // The client stays empty because a probe exits before that variable is read.
        return WatchAs(user, "", socket, true);
    }

    // Another agent beside the suite's, on a socket of its own in the test's folder; its pid.
    struct ExtraAgent {
        pid_t pid = -1;
        std::string socket, log;
        // Ends the agent on every way out of a test, including the early return of a failed
        // ASSERT.
        ~ExtraAgent() {
            if (pid > 0)
                proc::End(pid, 3s);
        }
    };
    static void StartAgent(ExtraAgent& agent, const std::string& name, std::vector<std::string> flags) {
        // The name keeps agents apart: "defaults" gives defaults.sock in the shared socket folder
        // and defaults.log beside the smbd's files.
        agent.socket = socketDir_ + "/" + name + ".sock";
        agent.log = samba_->Dir() + "/" + name + ".log";
        std::vector<std::string> argv = {program_, "--socket",   agent.socket,      "--socket-group",
                                         kGroup,   "--smb-conf", samba_->ConfPath()};
        argv.insert(argv.end(), flags.begin(), flags.end());
        agent.pid = proc::Spawn(argv, "", agent.log);
        // Looks for the file instead of connecting, so the test itself adds no peer to the log or
        // to the connections of this agent.
        const bool up = agent.pid > 0 && WaitUntil(
                                             [&] {
                                                 struct stat st {};
                                                 return ::stat(agent.socket.c_str(), &st) == 0;
                                             },
                                             10s);
        ASSERT_TRUE(up) << ReadFile(agent.log);
        std::this_thread::sleep_for(100ms);  // the file exists just before the listen
    }

    static bool Has(const std::string& output, const std::string& line) {
        // Matches whole lines only. The newline put in front lets the first line match too, and
        // the one after the text keeps "online 1" from matching "online 10".
        return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
    }

    static std::string PeerText(const char* user) {
        const passwd* pw = ::getpwnam(user);
        // The pid is left off, as the child's is not known here. Ending with " pid " also keeps
        // uid 100 from matching uid 1001.
        return "local uid " + std::to_string(pw ? pw->pw_uid : 0) + " pid ";
    }

    static pid_t agent_;
    static bool madeGroup_;
    static std::string program_, socketDir_, socket_, agentLog_;
};

pid_t NonRootWatcher::agent_ = -1;
bool NonRootWatcher::madeGroup_ = false;
std::string NonRootWatcher::program_;
std::string NonRootWatcher::socketDir_;
std::string NonRootWatcher::socket_;
std::string NonRootWatcher::agentLog_;

TEST_F(NonRootWatcher, MemberOfTheSocketGroupSeesTheRealClient) {
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    // Connecting to a Unix socket needs write permission on it, so 0660 admits the owner and the
    // group and nobody else except root.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, ::getgrnam(kGroup)->gr_gid);

    SmbClient alice(*samba_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    // She has to be connected before the watcher starts, and stays so until the end of the test;
    // otherwise the watcher could spend its 15 s waiting for her.
    ASSERT_TRUE(alice.WaitConnected()) << alice.Output();
    const std::string out = WatchAs(kMember, "127.0.0.2");
    EXPECT_TRUE(Has(out, "uid " + std::to_string(::getpwnam(kMember)->pw_uid))) << out;
    EXPECT_TRUE(Has(out, "online 1")) << out;
    EXPECT_TRUE(Has(out, "user 127.0.0.2 smbalice")) << out << ReadFile(agentLog_);
    EXPECT_TRUE(Has(out, "direct calls 0")) << "everything went to the agent:\n" << out;
    EXPECT_NE(ReadFile(agentLog_).find(PeerText(kMember)), std::string::npos)
        << "the agent names the local peer:\n"
        << ReadFile(agentLog_);
}

TEST_F(NonRootWatcher, UserOutsideTheGroupGetsNothing) {
    SmbClient alice(*samba_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    // With a real client present, an empty user list below means the watcher was refused, not that
    // there was nobody to see.
    ASSERT_TRUE(alice.WaitConnected()) << alice.Output();
    const std::string out = WatchAs(kOutsider, "127.0.0.2");
    EXPECT_TRUE(Has(out, "uid " + std::to_string(::getpwnam(kOutsider)->pw_uid))) << out;
    EXPECT_TRUE(Has(out, "online 0")) << "the refused connection takes the computer offline:\n" << out;
    EXPECT_EQ(out.find("\nuser "), std::string::npos) << out;
    EXPECT_TRUE(Has(out, "direct calls 0")) << out;
    EXPECT_EQ(ReadFile(agentLog_).find(PeerText(kOutsider)), std::string::npos)
        << "it never got as far as the agent:\n"
        << ReadFile(agentLog_);
}

TEST_F(NonRootWatcher, EveryWayTheAgentCannotBeReachedIsSaidInWordsInTheLogAndTheConnectBox) {
    // A socket file nobody listens on: bound, never listening, open to everybody.
    const std::string deaf = socketDir_ + "/deaf.sock";
    // Connecting to a socket that is bound but not listening fails with "connection refused". Its
    // mode is opened to all, so permission cannot be the cause instead.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the path stays terminated
    // even if it were cut.
    std::strncpy(address.sun_path, deaf.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << deaf;
    ::chmod(deaf.c_str(), 0666);
    const std::string missing = socketDir_ + "/missing.sock";
    const std::string outsider = kOutsider;
    // Each reason is written once and expected twice: inside the log line of the first failure,
    // and inside the box that Watch's later reconnect shows.
    const struct {
        const char* name;
        const char* user;
        std::string socket, why;
    } cases[] = {
        {"no socket", kMember, missing,
         "no socket at " + missing +
             ": the agent is not running (start it with: sudo systemctl enable --now vantry-agent)"},
        {"not in the group", kOutsider, socket_,
         "permission denied on " + socket_ + ": " + outsider + " is not in its group " + kGroup +
             "; join it with: sudo usermod -aG " + kGroup + " " + outsider + " (then log in again)"},
        {"nobody answers", kMember, deaf,
         "the agent is not answering at " + deaf +
             " (nothing listens there: sudo systemctl restart vantry-agent)"},
    };
    for (const auto& c : cases) {
        const std::string out = WatchAs(c.user, "127.0.0.2", c.socket);
        EXPECT_TRUE(Has(out, "online 0")) << c.name << "\n" << out;
        EXPECT_TRUE(Has(out, "log The agent of this computer failed (\"SharesInit\": " + c.why +
                                 "); this computer is offline until \"Connect to server\"."))
            << c.name << "\n"
            << out;
        EXPECT_TRUE(Has(out, "box Daemon is not working correctly on this computer: " + c.why))
            << c.name << "\n"
            << out;
    }
    ::close(fd);
    ::unlink(deaf.c_str());
}

TEST_F(NonRootWatcher, AnAccountOutsideTheGroupReachesTheAgentByNoDefaultRoute) {
    // Nothing but the socket, its group and Samba's configuration: every other setting default.
    ExtraAgent agent;
    StartAgent(agent, "defaults", {});
    const std::string outsider = ProbeAs(kOutsider, agent.socket);
    EXPECT_TRUE(Has(outsider, "unix refused 13")) << "the socket's mode keeps it out:\n" << outsider;
    // The suite's shared agent runs with "--listen none", so of the two agents only this one could
    // have answered on TCP.
    EXPECT_TRUE(Has(outsider, "tcp 127.0.0.1 refused")) << "no TCP by default:\n" << outsider;
    EXPECT_TRUE(Has(outsider, "tcp ::1 refused")) << outsider;

    // A socket whose mode was opened up by hand: the peer's own credentials still decide.
    ASSERT_EQ(::chmod(agent.socket.c_str(), 0666), 0);
    const std::string opened = ProbeAs(kOutsider, agent.socket);
    // The connect now succeeds and the agent gives no reply. Route also says "closed" for a peer
    // that is merely silent, so the log is checked next for the actual reason.
    EXPECT_TRUE(Has(opened, "unix closed")) << opened;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ReadFile(agent.log).find(PeerText(kOutsider)) != std::string::npos &&
                   ReadFile(agent.log).find(": not in group " + std::string(kGroup)) != std::string::npos;
        },
        5s))
        << ReadFile(agent.log);
    const std::string member = ProbeAs(kMember, agent.socket);
    EXPECT_TRUE(Has(member, "unix reply 3")) << "a member through its supplementary group:\n"
                                             << member << ReadFile(agent.log);
}

TEST_F(NonRootWatcher, SixtyFourSilentTcpPeersLeaveTheSocketToItsGroup) {
    ExtraAgent agent;
    StartAgent(agent, "exposed", {"--listen", "0.0.0.0", "--allow", "127.0.0.0/8"});
    const auto from = [](const std::string& source) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kAgentPort);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // Eight silent connections from each of eight addresses: every TCP place taken.
    std::vector<int> silent;
    for (int host = 2; host <= 9; ++host) {
        for (int i = 0; i < 8; ++i) {
            silent.push_back(from("127.0.0." + std::to_string(host)));
            ASSERT_GE(silent.back(), 0);
        }
    }
    // The 65th connection comes from an address that holds none yet, so what it meets is the total
    // of 8 x 8 = 64 and not a count for its own address.
    const int more = from("127.0.0.1");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(agent.log).find("already 64 TCP connections") != std::string::npos; }, 5s))
        << ReadFile(agent.log);
    ::close(more);

    SmbClient alice(*samba_, "127.0.0.2", "docs", kAlice.name, kAlice.password);
    ASSERT_TRUE(alice.WaitConnected()) << alice.Output();
    // The watcher runs while the 64 descriptors are still held, so its success shows that TCP
    // peers do not use up the socket's places.
    const std::string out = WatchAs(kMember, "127.0.0.2", agent.socket);
    EXPECT_TRUE(Has(out, "online 1")) << out << ReadFile(agent.log);
    EXPECT_TRUE(Has(out, "user 127.0.0.2 smbalice")) << out;
    // Silent peers do not keep their places: the first block must come soon.
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(agent.log).find("no request in time") != std::string::npos; }, 20s))
        << ReadFile(agent.log);
    // The descriptors are still the test's to close, even where the agent has already dropped its
    // end.
    for (int fd : silent)
        ::close(fd);
}

}  // namespace
}  // namespace vantry::test
