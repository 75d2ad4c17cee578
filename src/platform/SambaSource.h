#pragma once
// The local Samba server as the network-management source. Share definitions come from
// `testparm` (re-read when smb.conf changes); sessions, tree connects and open files from one
// `smbstatus --json` snapshot per refresh tick; closing a session ends the client's connection
// process. Other computers are not served here: they are reached through their agent.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/NetSource.h"
#include "platform/ProcessRunner.h"
#include "platform/SmbStatusJson.h"
#include "platform/TestParm.h"

namespace vantry {

// What SambaSource asks of the running system besides Samba's tools; tests stand in for it.
class ISambaSystem {
  public:
    virtual ~ISambaSystem() = default;
    virtual bool IsRoot() = 0;
    // True when PID is a live (not yet exited) process of the smbd program.
    virtual bool IsSmbd(long pid) = 0;
    // Asks PID to end with SIGTERM: 0, or the errno.
    virtual int Terminate(long pid) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The real system: the effective uid, /proc, kill(2) and the steady clock.
class PosixSambaSystem final : public ISambaSystem {
  public:
    bool IsRoot() override;
    bool IsSmbd(long pid) override;
    int Terminate(long pid) override;
    std::chrono::steady_clock::time_point Now() override;
};

class SambaSource final : public INetSource {
  public:
    static constexpr std::chrono::milliseconds kDefaultToolTimeout{5000};
    // A session listing right after the tick's snapshot reads that snapshot again.
    static constexpr std::chrono::milliseconds kSnapshotReuse{500};

    // confPath "" means $VANTRY_SMB_CONF, else Samba's default /etc/samba/smb.conf.
    SambaSource(IProcessRunner& runner, ILog& log, std::string confPath = {},
                std::chrono::milliseconds toolTimeout = kDefaultToolTimeout);
    SambaSource(IProcessRunner& runner, ILog& log, ISambaSystem& system, std::string confPath = {},
                std::chrono::milliseconds toolTimeout = kDefaultToolTimeout);
    ~SambaSource() override;

    const std::string& ConfPath() const { return conf_; }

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

    std::int32_t FilesInit(NetString computer, NetString user, NetString path) override;
    NetString FilePath(std::int32_t index) override;
    NetString FileUser(std::int32_t index) override;
    NetString FileShare(std::int32_t index) override;
    std::int32_t FilesExit() override;

    std::int32_t SessionsInit(NetString computer) override;
    std::int32_t SessionId(std::int32_t index) override;
    NetString SessionUser(std::int32_t index) override;
    NetString SessionUserName(std::int32_t index) override;
    std::int32_t SessionsExit() override;

    std::int32_t KickUser(NetString computer, NetString client, NetString user, std::int16_t key) override;

  private:
    struct Share {
        std::string name, path, remark;
        std::uint16_t type = 0;
    };
    struct Connection {
        std::string name, user;
    };
    struct File {
        std::string path, user;
    };
    struct Session {
        std::string client, user;
    };
    // What tells a changed smb.conf apart: the file's identity, size and modification time.
    struct ConfStamp {
        unsigned long long dev = 0, ino = 0;
        long long size = 0, mtimeSec = 0, mtimeNsec = 0;
        bool operator==(const ConfStamp&) const = default;
    };

    // 0, or -1 when the configuration cannot be read.
    std::int32_t LoadDefinitions();
    bool SmbdRunning();
    // 0 with a fresh snapshot, or -2114 / -5 / -1.
    std::int32_t TakeSnapshot();
    std::int32_t EnsureSnapshot();
    void ForgetSnapshot();
    bool SameProcess(const std::string& pid, const std::string& uniqueId);
    ProcessResult Tool(std::vector<std::string> argv);
    // Logs a problem once, until it changes or a snapshot succeeds: ticks come every second or two.
    void Report(const std::string& problem);
    // The one thing the user must change; said once until a snapshot works again.
    void ShowRootHint();
    std::string Describe(const std::string& program, const ProcessResult& r) const;

    IProcessRunner& runner_;
    ILog& log_;
    std::unique_ptr<ISambaSystem> ownSystem_;
    ISambaSystem& system_;
    std::string conf_;
    std::chrono::milliseconds timeout_;

    // From the configuration, valid while stamp_ matches.
    bool haveDefinitions_ = false;
    ConfStamp stamp_;
    std::vector<Share> definedShares_;  // IPC$ last
    std::string pidDir_, lockDir_;
    long smbdPid_ = 0;  // the main smbd, found at the last snapshot

    bool haveSnapshot_ = false;
    SmbStatusSnapshot snapshot_;
    std::chrono::steady_clock::time_point snapshotAt_{};
    std::string lastProblem_;
    bool rootHintShown_ = false;

    std::vector<Share> shares_;
    std::vector<Connection> connections_;
    std::vector<File> files_;
    std::vector<Session> sessions_;
};

}  // namespace vantry
