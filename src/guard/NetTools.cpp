#include "guard/NetTools.h"

#include <cerrno>

#include "core/Server.h"
#include "guard/NetToolSettings.h"
#include "platform/TcpConnect.h"
#include "platform/TcpListener.h"

namespace vantry {

struct NetTools::Missing {
    class NoEcho final : public IEchoService {
      public:
        std::unique_ptr<IEchoHandle> IcmpCreateFile() override { return nullptr; }
        std::string Unavailable() const override { return "No ICMP echo in this run"; }
    } echo;
    class NoConnector final : public ITcpConnector {
      public:
        int Connect(const std::string&, std::uint16_t, std::chrono::milliseconds,
                    const std::function<bool()>&, int& error) override {
            // Fails at once, like a network without a route: -1 as the result and ENETUNREACH as
            // the error.
            error = ENETUNREACH;
            return -1;
        }
    } connector;
    class NoListener final : public ITcpListener {
      public:
        bool Listen(std::uint16_t, std::function<void(const TcpPeer&)>, std::string& error) override {
            error = "no listener in this run";
            return false;
        }
        void Close() override {}
        bool Listening() const override { return false; }
    } listener;
};

// Members are built in the order the class declares them. missing_ comes first because the
// references may point into it, Logs and TraceIt come before the tools that take them, and env_
// comes last, since moving env earlier would leave the others reading moved-from strings and
// functions.
NetTools::NetTools(NetToolsEnv env)
    : missing_(std::make_unique<Missing>()),
      Logs(env.Folder),
      TraceIt(env.Dispatch, env.Echo != nullptr ? *env.Echo : missing_->echo, env.Names),
      Trace(ManualTraceEnv{TraceIt, Logs, env.View, env.Clock, env.Box}),
      Whois(WhoisLookupEnv{env.Dispatch,
                           env.Connector != nullptr ? *env.Connector : missing_->connector,
                           Logs,
                           env.ClearWhoisQuery,
                           env.WhoisPort,
                           {}}),
      NetBus(NetBusEnv{env.Listener != nullptr ? *env.Listener : missing_->listener, TraceIt, Logs,
                       env.Settings, env.MainLog, env.MainLogLines, env.View, env.Clock, env.Box, env.Alarm}),
      env_(std::move(env)) {}

NetTools::~NetTools() = default;

void NetTools::AddressFound(TUser& user) {
    // A user whose connection is ending gets nothing new: its workers are being awaited.
    if (user.ExitTime != 0)
        return;
    if (user.IP.empty() || user.IP == kNotKnown || user.IP == kNotKnownYet)
        return;
    // A thread object already on the user means its whois was started before, so a repeated call
    // starts no second one. The trace below keeps the same rule.
    if (env_.Connector != nullptr && env_.Settings.Whois() && !user.WhoisThread) {
        user.WhoisThread = std::make_unique<TWhoisThread>(
            user, user.IP,
            WhoisWorkerEnv{env_.Dispatch, *env_.Connector, env_.Settings, env_.Box, env_.WhoisPort});
        user.WhoisThread->Start();
    }
    if (env_.Echo != nullptr && env_.Settings.TraceRoute() && !user.TraceRouteThread) {
        user.TraceRouteThread = std::make_unique<TTraceRouteThread>(
            user, user.IP, TraceWorkerEnv{env_.Dispatch, *env_.Echo, env_.Names});
        user.TraceRouteThread->Start();
    }
}

}  // namespace vantry
