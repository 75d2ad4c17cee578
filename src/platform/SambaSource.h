#pragma once
// The local Samba server as the network-management source. Share definitions come from
// `testparm` (re-read when smb.conf or a file it includes changes); sessions, tree connects and
// open files from one `smbstatus --json` snapshot per refresh tick; closing a session ends the
// client's connection process. Other computers are not served here: they are reached through
// their agent.
//
// What the listings show, beyond the definitions: every service a tree connect names is a share
// ([homes] under the user's name, printers, usershares); open files belong to the connection
// whose process holds them, on the share whose folder they are in; a tool run that fails
// (time-out, garbage, an error, a configuration missing for a moment) answers -kRetry.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Log.h"
#include "platform/NetSource.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaTools.h"
#include "platform/SmbStatusJson.h"
#include "platform/TestParm.h"

namespace vantry {

// What SambaSource asks of the running system besides Samba's tools; tests stand in for it.
class ISambaSystem {
  public:
    struct Process {
        bool alive = false;  // exists and has not exited (a zombie has)
        std::string exe;     // its program file
        long parent = 0;
    };

    virtual ~ISambaSystem() = default;
    virtual bool IsRoot() = 0;
    virtual Process Inspect(long pid) = 0;
    // Asks PID to end with SIGTERM: 0, or the errno.
    virtual int Terminate(long pid) = 0;
    // The account's home folder, "" when there is no such account.
    virtual std::string HomeOf(const std::string& account) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The real system: the effective uid, /proc, kill(2), the account database and the steady clock.
class PosixSambaSystem final : public ISambaSystem {
  public:
    bool IsRoot() override;
    Process Inspect(long pid) override;
    int Terminate(long pid) override;
    std::string HomeOf(const std::string& account) override;
    std::chrono::steady_clock::time_point Now() override;
};

class SambaSource final : public INetSource {
  public:
    static constexpr std::chrono::milliseconds kDefaultToolTimeout{5000};
    // A session listing right after the tick's snapshot reads that snapshot again, and so does a
    // share listing right after one that only listed shares.
    static constexpr std::chrono::milliseconds kSnapshotReuse{500};
    // After a tool run failed, the next one waits this long, doubled with each further failure
    // up to kLongestPause, so a hung tool does not hold every tick for its whole time-out.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{16000};
    // smbstatus's JSON output grows far faster than the server's connections (seconds with a
    // few hundred clients): its time-out is kept at four times its last successful run, never
    // below the tool time-out, and doubled after a run that timed out, up to this cap (or the
    // tool time-out, if that is longer). A hung tool still ends at the cap.
    static constexpr std::chrono::milliseconds kLongestListingTimeout{60000};

    // confPath "" means $VANTRY_SMB_CONF, else Samba's default /etc/samba/smb.conf.
    SambaSource(IProcessRunner& runner, ILog& log, std::string confPath = {},
                std::chrono::milliseconds toolTimeout = kDefaultToolTimeout);
    SambaSource(IProcessRunner& runner, ILog& log, ISambaSystem& system, std::string confPath = {},
                std::chrono::milliseconds toolTimeout = kDefaultToolTimeout,
                SambaTools tools = SambaTools::Find());
    ~SambaSource() override;

    const std::string& ConfPath() const { return conf_; }
    const SambaTools& Tools() const { return tools_; }
    // The folder in which smbd makes an entry for each client connection process as it starts
    // and removes it as it ends; "" until the configuration was read.
    std::string ConnectionFolder() const;

    bool IsNT() const override { return true; }

    std::int32_t SharesInit(NetString computer) override;
    NetString ShareName(std::int32_t index) override;
    NetString SharePath(std::int32_t index) override;
    NetString ShareRemark(std::int32_t index) override;
    std::uint16_t ShareType(std::int32_t index) override;
    std::int32_t SharesExit() override;

    std::int32_t ConnectionsInit(NetString computer, NetString share) override;
    NetString ConnectionName(std::int32_t index) override;
    NetString ConnectionUserName(std::int32_t index) override;
    std::int32_t ConnectionsExit() override;

    // Called for the user and share path of the connection entry read last (as the refresh
    // cycle does), it lists that connection's files on that share; otherwise the files of that
    // account below that folder, in Samba's canonical form.
    std::int32_t FilesInit(NetString computer, NetString user, NetString path) override;
    NetString FilePath(std::int32_t index) override;
    NetString FileUser(std::int32_t index) override;
    // The share through which the file is open.
    NetString FileShare(std::int32_t index) override;
    std::int32_t FilesExit() override;

    std::int32_t SessionsInit(NetString computer) override;
    std::int32_t SessionId(std::int32_t index) override;
    NetString SessionUser(std::int32_t index) override;
    NetString SessionUserName(std::int32_t index) override;
    std::int32_t SessionsExit() override;

    // While a session listing is open, decided on its snapshot (one snapshot for a whole
    // sweep); otherwise on a fresh one.
    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

    std::string LastProblem() const override { return problem_; }
    // What the next smbstatus run is given.
    std::chrono::milliseconds ListingTimeout() const { return listingTimeout_; }

  private:
    struct Share {
        std::string name, path, remark;
        std::uint16_t type = 0;
    };
    // What tells a changed file apart: its identity, size and modification time.
    struct FileStamp {
        bool exists = false;
        unsigned long long dev = 0, ino = 0;
        long long size = 0, mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Definitions {
        std::vector<Share> shares;  // as testparm lists them, IPC$ last
        std::vector<ShareDefinition> raw;
        std::string pidDir, lockDir, usersharePath;
    };
    struct Connection;
    struct State;

    // 0, or -kRetry / -2114 with problem_ set.
    std::int32_t LoadDefinitions();
    std::vector<std::pair<std::string, FileStamp>> StampConfiguration() const;
    // The connection folder's own stamp: smbd adds and removes an entry per connection process.
    static FileStamp FolderStamp(const std::string& path);
    bool SmbdRunning();
    bool IsServerProgram(const ISambaSystem::Process& p) const;
    // Runs smbstatus and indexes what it printed: 0 with a fresh snapshot in state_, or
    // -kRetry / -2114 / -5. The one place the server's state is read.
    std::int32_t TakeSnapshot();
    std::int32_t EnsureSnapshot();
    // Indexes the snapshot just read into st.raw, reusing st's storage.
    void Index(State& st) const;
    void ForgetSnapshot();
    std::int32_t Failed(const std::string& problem);
    ProcessResult Tool(const std::vector<std::string>& argv);
    // Logs a problem once, until it changes or a snapshot succeeds: ticks come every second or two.
    void Report(const std::string& problem);
    // The one thing the user must change; said once until a snapshot works again.
    void ShowRootHint();
    std::string Describe(const std::string& program, const ProcessResult& r,
                         std::chrono::milliseconds timeout) const;
    // After a listing run that took `took`: the next one's time-out.
    void AdaptListingTimeout(const ProcessResult& r, std::chrono::steady_clock::duration took);
    // 0 when the connection process is ended or already gone, else an error number.
    std::int32_t EndProcess(const std::string& client, const std::string& pid, const std::string& uniqueId);

    IProcessRunner& runner_;
    ILog& log_;
    std::unique_ptr<ISambaSystem> ownSystem_;
    ISambaSystem& system_;
    std::string conf_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds listingTimeout_;  // smbstatus's, adapted to its runs
    SambaTools tools_;
    std::string smbdProgram_;  // tools_.smbd with its links resolved
    bool toolsReported_ = false;

    // From the configuration, valid while stamps_ match.
    std::shared_ptr<const Definitions> defs_;
    std::vector<std::pair<std::string, FileStamp>> stamps_;
    long smbdPid_ = 0;  // the main smbd, found at the last snapshot

    SmbStatusReader reader_;
    std::shared_ptr<State> state_;  // the current snapshot, indexed
    std::shared_ptr<State> spare_;  // an earlier one no result set holds: storage for the next
    std::chrono::steady_clock::time_point snapshotAt_{};
    FileStamp snapshotFolder_;  // the connection folder when it was taken
    bool sharesOnly_ = false;   // only share lists were read from it so far
    // Failed tool runs in a row and when the next may start.
    int failures_ = 0;
    std::chrono::steady_clock::time_point pauseUntil_{};
    std::int32_t failedWith_ = 0;
    std::string problem_, lastReported_;
    bool rootHintShown_ = false;

    // The open result sets; each keeps the snapshot it was made from.
    std::shared_ptr<const State> sharesState_, connState_, filesState_, sessionsState_;
    std::vector<std::uint32_t> connections_, files_, sessions_;
    std::int32_t connShare_ = -1, cursor_ = -1;
    // Connection processes ended from the current snapshot.
    std::unordered_set<std::string> ended_;
};

}  // namespace vantry
