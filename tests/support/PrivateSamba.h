#pragma once
// A private smbd for tests: one temp dir holds its config and every folder it writes, it listens
// only on lo at a non-standard port, and it knows two test users. Meant to run inside
// scripts/netns-run, which gives lo the client addresses 127.0.0.2 to 127.0.0.9.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantry::test {

struct SambaAccount {
    const char* name;
    const char* password;
};
inline constexpr SambaAccount kAlice{"smbalice", "AlicePass1"};
inline constexpr SambaAccount kBob{"smbbob", "BobPass2"};

class PrivateSamba {
  public:
    // address "": every address of lo; otherwise only that one (a second computer of its own).
    explicit PrivateSamba(int port = 4450, std::string address = {});
    ~PrivateSamba();
    PrivateSamba(const PrivateSamba&) = delete;
    PrivateSamba& operator=(const PrivateSamba&) = delete;

    // Root, the Samba tools, and a network namespace of our own whose name look-ups stay local.
    static bool CanRun(std::string* why);

    // Sets up the temp dir, users and passdb the first time, then starts smbd and waits until a
    // tree connect works and the probe's connection has gone again.
    bool Start(std::string* why = nullptr);
    // Ends the smbd it started and every process of it (and samba-dcerpcd, should one exist).
    void Stop();
    bool Running() const { return pid_ > 0; }

    // Adds a share with its own folder below the temp dir (parameter lines such as
    // "printable = yes"; "path = ..." is added unless given) and reloads a running smbd.
    bool AddShare(const std::string& name, const std::vector<std::string>& params,
                  std::string* why = nullptr);
    bool Reload(std::string* why = nullptr);
    // An `include = FILE` line at the end of [global] (the file need not exist yet); reloads a
    // running smbd.
    bool AddInclude(const std::string& file, std::string* why = nullptr);
    // A file in a share's folder, readable and writable by every test user.
    bool WriteFile(const std::string& share, const std::string& name, const std::string& content);

    // Pids of the per-connection smbd processes (one per client TCP connection).
    std::vector<pid_t> ConnectionProcesses() const;
    // Waits until there are exactly `count` connection processes.
    bool WaitForConnectionCount(std::size_t count, std::chrono::milliseconds timeout) const;

    int Port() const { return port_; }
    // Where it can be reached (and where the readiness probe goes).
    std::string Address() const { return address_.empty() ? "127.0.0.1" : address_; }
    pid_t Pid() const { return pid_; }
    const std::string& Dir() const { return dir_; }
    std::string ConfPath() const { return dir_ + "/smb.conf"; }
    // A config for client tools, so they leave /run/samba and /etc/samba alone.
    std::string ClientConfPath() const { return dir_ + "/client.conf"; }
    std::string SharePath(const std::string& share) const { return dir_ + "/shares/" + share; }
    std::string LogTail(std::size_t bytes = 2000) const;

  private:
    bool Prepare(std::string* why);
    bool WriteConfig(std::string* why);
    bool WaitReady(std::string* why);
    void EndDcerpcd();

    struct Share {
        std::string name;
        std::vector<std::string> params;
    };

    int port_;
    std::string address_;
    std::string dir_;
    std::vector<Share> shares_;
    std::vector<std::string> includes_;
    pid_t pid_ = -1;
    int usersLock_ = -1;  // held shared while this instance may use the test users
};

// Small process helpers shared by the harness.
namespace proc {
// Starts argv (PATH look-up), stdin from `in` (or /dev/null), stdout and stderr appended to `out`
// (or /dev/null), in a process group of its own unless the program makes one itself (smbd calls
// setsid(), which fails for a group leader). -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            bool ownGroup = true);
// Waits for our child to exit; false at the deadline. *status is the waitpid status.
bool WaitExit(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr);
// SIGTERM, a bounded wait, then SIGKILL to the child's whole group; always reaps.
void End(pid_t pid, std::chrono::milliseconds grace);
// Runs a tool to completion (killed at the deadline); the exit code, or -1. `input` goes to its
// standard input, its standard output and error to *output.
int Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
        std::string* output = nullptr, const std::string& input = "");
}  // namespace proc

}  // namespace vantry::test
