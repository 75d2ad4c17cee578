#include "guard/NetTools.h"

#include "core/Server.h"
#include "guard/NetToolSettings.h"

namespace vantry {

NetTools::NetTools(NetToolsEnv env)
    : Logs(env.Folder),
      TraceIt(env.Dispatch, env.Echo, env.Names),
      Trace(ManualTraceEnv{TraceIt, Logs, env.View, env.Clock, env.Box}),
      Whois(WhoisLookupEnv{env.Dispatch, env.Connector, Logs, env.ClearWhoisQuery, env.WhoisPort, {}}),
      NetBus(NetBusEnv{env.Listener, TraceIt, Logs, env.Settings, env.MainLog, env.MainLogLines, env.View,
                       env.Clock, env.Box, env.Alarm}),
      env_(std::move(env)) {}

NetTools::~NetTools() = default;

void NetTools::AddressFound(TUser& user) {
    // A user whose connection is ending gets nothing new: its workers are being awaited.
    if (user.ExitTime != 0)
        return;
    if (user.IP.empty() || user.IP == kNotKnown || user.IP == kNotKnownYet)
        return;
    if (env_.Settings.Whois() && !user.WhoisThread) {
        user.WhoisThread = std::make_unique<TWhoisThread>(
            user, user.IP,
            WhoisWorkerEnv{env_.Dispatch, env_.Connector, env_.Settings, env_.Box, env_.WhoisPort});
        user.WhoisThread->Start();
    }
    if (env_.Settings.TraceRoute() && !user.TraceRouteThread) {
        user.TraceRouteThread = std::make_unique<TTraceRouteThread>(
            user, user.IP, TraceWorkerEnv{env_.Dispatch, env_.Echo, env_.Names});
        user.TraceRouteThread->Start();
    }
}

}  // namespace vantry
