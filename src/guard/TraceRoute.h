#pragma once
// The traces the program runs: the automatic trace of each new user (TTraceRouteThread, a tracer
// of its own), and the traces of the main window's tracer TraceIt, which the manual trace of the
// "Net Utilities" page and the NetBus reports share.
//
// TraceIt traces off the main thread, one trace at a time: a trace that is asked for while
// another runs waits for it, and its whole job (the lines before, the trace, the lines after)
// runs in its turn, so the lines of two jobs never mix and the window stays live meanwhile.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Worker.h"
#include "guard/Icmp.h"

namespace vantry {

class Dispatcher;
class IClock;
class IMainView;
class IMessageBox;
class NetLogs;
class TUser;

struct TraceRequest {
    std::string Host;
    bool Resolve = false;
};

struct TraceOutcome {
    std::vector<std::string> Hops;
    std::optional<std::string> Error;  // the tracer's error; Hops is empty then
};

struct TraceJob {
    // Main thread, when the job's turn comes: what to trace, or nothing (the job ends here).
    std::function<std::optional<TraceRequest>()> Begin;
    // Main thread, once the trace has ended.
    std::function<void(const TraceOutcome&)> End;
};

class SharedTracer {
  public:
    // Jobs waiting at most; more are refused.
    static constexpr std::size_t kMaxWaiting = 32;

    SharedTracer(Dispatcher& dispatch, IEchoService& echo, IcmpNames names);
    // Ends a running trace early and waits for it; waiting jobs are dropped.
    ~SharedTracer();
    SharedTracer(const SharedTracer&) = delete;
    SharedTracer& operator=(const SharedTracer&) = delete;

    // False when too many wait already.
    bool Queue(TraceJob job);
    // A trace is running or a job waits.
    bool Busy() const { return running_ || !waiting_.empty(); }
    // TraceIt itself: time-out 5000 ms, block size 64, time-to-live limit 255.
    TTraceRoute& Tracer() { return tracer_; }

  private:
    struct Link;
    void RunNext();
    void Finished(const TraceOutcome& outcome);

    Dispatcher& dispatch_;
    TTraceRoute tracer_;
    std::vector<TraceJob> waiting_;
    std::optional<TraceJob> current_;
    std::unique_ptr<Worker> worker_;
    std::shared_ptr<Link> link_;
    bool running_ = false;
    bool starting_ = false;
};

// "<date> <time>" of now, as the window writes dates and times.
std::string DateTimeText(IMainView& view, IClock& clock);

struct ManualTraceEnv {
    SharedTracer& TraceIt;
    NetLogs& Logs;
    IMainView& View;
    IClock& Clock;
    IMessageBox& Box;  // the tracer's error
};

inline constexpr const char* kTraceNoHops = "*** Could not complete TraceRoute";

// "Execute" of the "TraceRoute" half.
class TManualTrace {
  public:
    explicit TManualTrace(ManualTraceEnv env) : env_(env) {}
    // false when the host is empty (the focus goes to the field) or a manual trace is already
    // under way or waiting. The host is used as typed.
    bool TRExecuteClick(const std::string& host, bool resolve);
    bool Pending() const { return pending_; }

  private:
    ManualTraceEnv env_;
    bool pending_ = false;
};

struct TraceWorkerEnv {
    Dispatcher& Dispatch;
    IEchoService& Echo;
    IcmpNames Names;
    // The options dialog's tracer settings; names are not resolved.
    std::uint32_t Timeout = 5000;
    std::uint8_t Blocksize = 64;
    std::uint8_t TimeToLive = 255;
};

// The automatic trace of one user's address with a tracer of its own; the hops are handed over
// on the main thread: the user's TraceRouteText first, then HasTraceRoute. An error stores
// nothing.
class TTraceRouteThread final : public Worker {
  public:
    TTraceRouteThread(TUser& user, std::string ip, TraceWorkerEnv env);

  private:
    struct State {
        TUser& user;
        std::string ip;
        TraceWorkerEnv env;
    };
    explicit TTraceRouteThread(std::shared_ptr<State> state);
    static void Run(State& s, Worker& self);
    std::shared_ptr<State> state_;
};

}  // namespace vantry
