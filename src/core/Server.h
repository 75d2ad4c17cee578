#pragma once
// The connection objects: a monitored computer, a user connected to it, a share that user has
// open and a file that user holds open.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Worker.h"
#include "platform/Clock.h"
#include "platform/Log.h"

namespace vantry {

class INetSource;
class TAgentStream;
class TServer;
class TUser;

enum class ConnectionStatus : std::uint8_t {
    Kicked = 0,
    LoggedOff = 1,
    LoggedOn = 2,
    ProgramStarted = 3,
    ProgramExited = 4,
};

const char* StatusText(ConnectionStatus status);

inline constexpr const char* kNotKnownYet = "Not known yet";
inline constexpr const char* kNotKnown = "Not known";

class TTreeNodeCustom {
  public:
    // A connection seen now; firstPoll marks objects found by the first tick after start.
    TTreeNodeCustom(std::string name, bool firstPoll, TimeStamp now);
    // Rebuilt from a history record: LastActivity stays 0.
    struct Record {
        TimeStamp EnterTime = 0;
        TimeStamp ExitTime = 0;
        std::string Name;
        bool IsDiskShare = true;
        ConnectionStatus EnterStatus = ConnectionStatus::LoggedOn;
        ConnectionStatus ExitStatus = ConnectionStatus::LoggedOff;
    };
    explicit TTreeNodeCustom(const Record& record);
    virtual ~TTreeNodeCustom() = default;
    TTreeNodeCustom(const TTreeNodeCustom&) = delete;
    TTreeNodeCustom& operator=(const TTreeNodeCustom&) = delete;

    TimeStamp EnterTime = 0;
    TimeStamp ExitTime = 0;
    std::string Name;
    TimeStamp LastActivity = 0;
    bool IsDiskShare = true;
    ConnectionStatus EnterStatus = ConnectionStatus::LoggedOn;
    ConnectionStatus ExitStatus = ConnectionStatus::LoggedOff;

  protected:
    TTreeNodeCustom() = default;
};

class TShare final : public TTreeNodeCustom {
  public:
    using TTreeNodeCustom::TTreeNodeCustom;
    // The shared folder on its computer as last listed, so that its files can be shown relative
    // to it; empty when not known (a share from the history, a printer).
    std::string Folder;
};

class TFile final : public TTreeNodeCustom {
  public:
    using TTreeNodeCustom::TTreeNodeCustom;
};

// Creates the address worker of a new user, suspended; the user starts it.
class AddressWorkerFactory {
  public:
    virtual ~AddressWorkerFactory() = default;
    virtual std::unique_ptr<Worker> Create(const std::string& clientName, const std::string& computerName,
                                           TUser& user) = 0;
};

class TUser final : public TTreeNodeCustom {
  public:
    TUser(const std::string& computerName, std::string key, std::string userName, bool firstPoll,
          TimeStamp now, AddressWorkerFactory* workers);
    struct UserRecord {
        Record Base;
        std::string UserName, IP, HostName;
        bool HasWhois = false, HasTraceRoute = false;
    };
    explicit TUser(const UserRecord& record);
    ~TUser() override;

    std::string UserName;
    std::string IP = kNotKnownYet;
    std::string HostName = kNotKnownYet;
    // Workers fill a text completely, then set its flag (release); readers check the flag first.
    std::atomic<bool> HasWhois{false};
    std::atomic<bool> HasTraceRoute{false};
    std::unique_ptr<std::vector<std::string>> WhoisText;
    std::unique_ptr<std::vector<std::string>> TraceRouteText;
    std::unique_ptr<Worker> AddressThread;
    std::unique_ptr<Worker> WhoisThread;
    std::unique_ptr<Worker> TraceRouteThread;
};

// Puts the overlay (image::kOverlayOffline or image::kOverlayNone) on the server-list row whose
// caption is the computer's name; a list without such a row ignores it.
using ServerRowMark = std::function<void(const std::string& caption, int overlay)>;

// What a monitored computer reaches beyond itself. The model holds one and hands it to every
// computer it adds; whoever builds the model fills it in (the program from its facilities and
// its window, a test from its fakes). Main thread only.
struct ServerContext {
    // The direct source of every computer not reached through its agent (the local
    // network-management adapter). Null: such a computer lists nothing.
    INetSource* LocalNetAdapter = nullptr;
    // The row mark used when the caller gives none (the refresh cycle, a failing agent
    // connection); set by the window that shows the server list. Empty: no list.
    ServerRowMark RowMark;
    // Runs once after an agent request made on the main thread: lets the window's pending events
    // through while the reply was awaited. A tick or disconnection pass that comes due meanwhile
    // is dropped by that code's own re-entrancy guard, never started from here. Empty: nothing.
    std::function<void()> PendingEvents;
    // Runs on the main thread before anything uses or changes a computer's live source (an
    // operation, a reopen of its agent connection, its deletion): whoever reads the computers in
    // the background waits there until its own read of that source is done, so the two never
    // overlap. Empty: nothing reads in the background.
    std::function<void(const TServer&)> BeforeLiveUse;
    // Where a computer's broken agent connection is told (the main log). Null: nowhere.
    ILog* Log = nullptr;
    // Readable once the session ends: agent exchanges give up then. -1: none.
    int EndFd = -1;
    // Readable once the refresh has stopped (the run's end, a diagnostic stop): the exchanges of
    // its background reads give up then. -1: none.
    int StopFd = -1;
    // This computer's agent socket, when the program has chosen to watch this computer through
    // its agent (it cannot read Samba itself). Empty: this computer gets no agent connection.
    std::string LocalAgentSocket{};

    // The family of the local system, from the direct source (the NT family when there is none).
    bool IsNT() const;
};

class TServer final : public TTreeNodeCustom {
  public:
    TServer(std::string name, bool viaAgent, const ServerContext* context = nullptr);
    ~TServer() override;

    bool ViaAgent = false;
    // The model's context; null for a computer made outside a model (it lists nothing directly).
    const ServerContext* Context = nullptr;
    // The agent connection; it owns its socket, which is closed when it goes.
    std::unique_ptr<TAgentStream> AgentStream;
    // Set while the refresh cycle applies what was read from this computer earlier: every
    // operation answers from it instead of the live source (main thread).
    INetSource* Listing = nullptr;
};

}  // namespace vantry
