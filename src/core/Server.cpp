/*
 * Builds the connection objects the trees carry and gives their statuses a text. A connection seen
 * live starts with the current time and may get an address worker, while one rebuilt from a record
 * copies its stored values and starts no worker.
 */
#include "core/Server.h"

#include "platform/AgentStream.h"
#include "platform/NetSource.h"

namespace vantry {

const char* StatusText(ConnectionStatus status) {
    switch (status) {
        case ConnectionStatus::Kicked:
            return "Kicked";
        case ConnectionStatus::LoggedOff:
            return "Logged off";
        case ConnectionStatus::LoggedOn:
            return "Logged on";
        case ConnectionStatus::ProgramStarted:
            return "Program started";
        case ConnectionStatus::ProgramExited:
            return "Program exitted";
    }
    // Reached only by a value outside the enum, such as a number cast to it.
    return "";
}

TTreeNodeCustom::TTreeNodeCustom(std::string name, bool firstPoll, TimeStamp now)
    : EnterTime(now),
      Name(std::move(name)),
      LastActivity(now),
      EnterStatus(firstPoll ? ConnectionStatus::ProgramStarted : ConnectionStatus::LoggedOn) {}

TTreeNodeCustom::TTreeNodeCustom(const Record& r)
    : EnterTime(r.EnterTime),
      ExitTime(r.ExitTime),
      Name(r.Name),
      IsDiskShare(r.IsDiskShare),
      EnterStatus(r.EnterStatus),
      ExitStatus(r.ExitStatus) {}

TUser::TUser(const std::string& computerName, std::string key, std::string userName, bool firstPoll,
             TimeStamp now, AddressWorkerFactory* workers)
    : TTreeNodeCustom(std::move(key), firstPoll, now),
      UserName(std::move(userName)),
      WhoisText(std::make_unique<std::vector<std::string>>()),
      TraceRouteText(std::make_unique<std::vector<std::string>>()) {
    if (workers != nullptr) {
        // Name is passed because key was moved into the base and is no longer usable. The worker
        // receives this user, so it is created after the members are initialised and started only
        // once AddressThread holds it.
        AddressThread = workers->Create(Name, computerName, *this);
        if (AddressThread)
            AddressThread->Start();
    }
}

TUser::TUser(const UserRecord& r)
    : TTreeNodeCustom(r.Base), UserName(r.UserName), IP(r.IP), HostName(r.HostName) {
    // Only the flags are restored: WhoisText and TraceRouteText stay null for a user built from a
    // record.
    HasWhois.store(r.HasWhois);
    HasTraceRoute.store(r.HasTraceRoute);
}

// Members are destroyed in reverse order of declaration, so the three workers go before the texts,
// flags and strings declared above them.
TUser::~TUser() = default;

bool ServerContext::IsNT() const {
    // Without an adapter the left side is true and the call through the null pointer is skipped.
    return LocalNetAdapter == nullptr || LocalNetAdapter->IsNT();
}

TServer::TServer(std::string name, bool viaAgent, const ServerContext* context)
    : ViaAgent(viaAgent), Context(context) {
    // A computer's times and statuses stay zero: they are never shown.
    Name = std::move(name);
    IsDiskShare = false;
    EnterStatus = ConnectionStatus{0};
    ExitStatus = ConnectionStatus{0};
}

TServer::~TServer() = default;

}  // namespace vantry
