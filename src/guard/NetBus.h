#pragma once
// The NetBus decoy: a listener on TCP 12345, where that trojan's server would listen. Whoever
// connects is looking for one here: the connection is closed at once, the alarm sounds, the
// caller's address goes to the main log and, with "TraceRoute new connection" on, the route to the
// caller is traced and written as a framed report to the main log and the trace route log.
//
// Reports come one at a time, each in its turn on the main window's tracer, which traces off the
// main thread: the refresh ticks and the window go on meanwhile, and a caller that comes during a
// report is reported after it with its own address. At most SharedTracer::kMaxWaiting callers
// wait; the ones beyond are not reported.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/TcpListener.h"

namespace vantry {

class IClock;
class ILog;
class IMainView;
class IMessageBox;
class INetToolSettings;
class NetLogs;
class SharedTracer;
struct TraceOutcome;

inline constexpr std::uint16_t kNetBusPort = 12345;
inline constexpr const char* kNetBusEnabled = "NetBus network connectivity check enabled.";
inline constexpr const char* kNetBusDisabled = "NetBus network connectivity check disabled.";
inline constexpr const char* kNetBusCannotListen =
    "Unable to start NetBus listening socket, TCP/IP installed?";
inline constexpr const char* kNetBusFrameHead =
    "=[Trace Route ]================================================";
inline constexpr const char* kNetBusFrameFoot =
    "============================================================";

struct NetBusEnv {
    ITcpListener& Listener;  // Server12345
    SharedTracer& TraceIt;
    NetLogs& Logs;
    INetToolSettings& Settings;
    ILog& MainLog;                                           // Disp
    std::function<std::vector<std::string>()> MainLogLines;  // the whole main log, for the snapshot
    IMainView& View;  // restores and raises the window; date and time texts
    IClock& Clock;
    IMessageBox& Box;             // errors
    std::function<void()> Alarm;  // the alert sound, whatever the sound options say
};

// The dated snapshot's name for a time stamp: "mmddyyyy.LOG".
std::string SnapshotFileName(double timeStamp);

class TNetBusDecoy {
  public:
    explicit TNetBusDecoy(NetBusEnv env) : env_(std::move(env)) {}
    ~TNetBusDecoy();
    TNetBusDecoy(const TNetBusDecoy&) = delete;
    TNetBusDecoy& operator=(const TNetBusDecoy&) = delete;

    // The settings are applied: the listener follows "NetBusNetScan", with its log line.
    void Apply();
    // A caller (main thread).
    void Server12345Accept(const TcpPeer& peer);
    bool Active() const { return env_.Listener.Listening(); }

  private:
    void Report(const std::string& address, const TraceOutcome& outcome);

    NetBusEnv env_;
};

}  // namespace vantry
