#pragma once
// The connection objects: a monitored computer, a user connected to it, a share that user has
// open and a file that user holds open.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Worker.h"
#include "platform/Clock.h"

namespace vantry {

class TAgentStream;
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

class TServer final : public TTreeNodeCustom {
  public:
    TServer(std::string name, bool viaAgent);
    ~TServer() override;

    bool ViaAgent = false;
    // The agent connection; it owns its socket, which is closed when it goes.
    std::unique_ptr<TAgentStream> AgentStream;
};

}  // namespace vantry
