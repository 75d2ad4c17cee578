#pragma once
// The network tools as one part of the program: the logs of the "Net Utilities" page, the main
// window's tracer with the manual trace, the manual whois, the NetBus decoy, and the automatic
// whois and trace of each new user once its address is known.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "guard/Icmp.h"
#include "guard/NetBus.h"
#include "guard/NetLogs.h"
#include "guard/TraceRoute.h"
#include "guard/Whois.h"

namespace vantry {

class Dispatcher;
class IClock;
class IEchoService;
class ILog;
class IMainView;
class IMessageBox;
class INetToolSettings;
class ITcpConnector;
class ITcpListener;
class TUser;

struct NetToolsEnv {
    Dispatcher& Dispatch;
    IClock& Clock;
    IMainView& View;
    IMessageBox& Box;
    ILog& MainLog;
    std::function<std::vector<std::string>()> MainLogLines;
    std::function<void()> Alarm;
    INetToolSettings& Settings;
    // Each tool whose facility is missing is off: no trace without an echo service (a trace
    // says so), no whois without a connector, no decoy without a listener.
    IEchoService* Echo = nullptr;
    IcmpNames Names;
    ITcpConnector* Connector = nullptr;
    ITcpListener* Listener = nullptr;
    std::string Folder;  // the data files' folder
    std::function<void()> ClearWhoisQuery;
    std::uint16_t WhoisPort = kWhoisPort;
};

class NetTools {
  public:
    explicit NetTools(NetToolsEnv env);
    ~NetTools();
    NetTools(const NetTools&) = delete;
    NetTools& operator=(const NetTools&) = delete;

    // The address of a new user is known (main thread, right after it was stored): its whois and
    // trace start when their options are on and the address is a real one.
    void AddressFound(TUser& user);
    // The settings are applied to the main window.
    void TellMain() { NetBus.Apply(); }
    bool HasDecoy() const { return env_.Listener != nullptr; }

  private:
    // Stand-ins for the facilities that are missing; before the tools, which use them.
    struct Missing;
    std::unique_ptr<Missing> missing_;

  public:
    NetLogs Logs;
    SharedTracer TraceIt;
    TManualTrace Trace;
    TWhoisLookup Whois;
    TNetBusDecoy NetBus;

  private:
    NetToolsEnv env_;
};

}  // namespace vantry
