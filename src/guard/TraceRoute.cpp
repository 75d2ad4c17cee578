/*
 * Runs route traces on worker threads and brings their results back to the main thread. In the
 * shared tracer a job leaves waiting_, its Begin names the host, the worker fills a TraceOutcome,
 * and the posted Finished calls End and starts the next job. TManualTrace queues such jobs and
 * writes its log lines from their two steps. TTraceRouteThread stays outside the queue, with a
 * tracer of its own, and stores the hops in the user.
 */
#include "guard/TraceRoute.h"

#include <atomic>

#include "core/MainView.h"
#include "core/Server.h"
#include "guard/NetLogs.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"

namespace vantry {

// Shared by the tracer's stop question and the hand-over of a trace's end: once the tracer goes,
// a trace still running stops and its end is dropped.
struct SharedTracer::Link {
    // Atomic because the destructor clears it while the worker may be reading it through
    // tracer_.Stop.
    std::atomic<bool> open{true};
};

SharedTracer::SharedTracer(Dispatcher& dispatch, IEchoService& echo, IcmpNames names)
    : dispatch_(dispatch), tracer_(echo, names), link_(std::make_shared<Link>()) {
    tracer_.Timeout = 5000;
    tracer_.Blocksize = 64;
    tracer_.TimeToLive = 255;
    tracer_.Stop = [link = link_] { return !link->open.load(); };
}

SharedTracer::~SharedTracer() {
    // The flag must fall before the wait for the worker: the running trace sees it through Stop
    // and ends early, and an end that is already posted finds it closed and does not touch the
    // destroyed tracer.
    link_->open.store(false);
    worker_.reset();
}

bool SharedTracer::Queue(TraceJob job) {
    if (waiting_.size() >= kMaxWaiting)
        return false;
    waiting_.push_back(std::move(job));
    RunNext();
    return true;
}

void SharedTracer::RunNext() {
    // A box that a job's first steps show lets events run: a job queued meanwhile waits its turn.
    if (starting_)
        return;
    starting_ = true;
    // Clears the flag on every way out, an exception from Begin included; left set, it would block
    // the queue for good.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{starting_};
    while (!running_ && !waiting_.empty()) {
        // Taken out of the queue before Begin runs, because a box shown there may let Queue add to
        // waiting_ and move its elements.
        TraceJob job = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        const std::optional<TraceRequest> request = job.Begin ? job.Begin() : std::nullopt;
        if (!request)
            continue;
        running_ = true;
        current_ = std::move(job);
        // Only between traces does TraceIt get a new host.
        tracer_.Hostname = request->Host;
        tracer_.ResolveHostname = request->Resolve;
        worker_.reset();
        std::shared_ptr<Link> link = link_;
        worker_ = std::make_unique<Worker>([this, link](Worker&) {
            TraceOutcome outcome;
            // A std::exception becomes the outcome's Error, so End still runs and the queue moves
            // on.
            try {
                tracer_.Execute();
                outcome.Hops = tracer_.HopList;
            } catch (const std::exception& e) {
                outcome.Error = e.what();
            }
            // The lambda has its own share of the link and can test it even when the tracer is
            // gone; this is used only after that test.
            dispatch_.Post([this, link, outcome = std::move(outcome)] {
                if (link->open.load())
                    Finished(outcome);
            });
        });
        worker_->Start();
    }
}

void SharedTracer::Finished(const TraceOutcome& outcome) {
    // The worker has handed over its last: it is returning.
    worker_.reset();
    std::optional<TraceJob> job = std::move(current_);
    current_.reset();
    // Still running while its last steps run (they may show a box): the next job waits for them.
    if (job && job->End)
        job->End(outcome);
    running_ = false;
    RunNext();
}

std::string DateTimeText(IMainView& view, IClock& clock) {
    const TimeStamp now = clock.Now();
    return view.FormatDate(now) + " " + view.FormatTime(now);
}

bool TManualTrace::TRExecuteClick(const std::string& host, bool resolve) {
    if (host.empty() || pending_)
        return false;
    // Set before Queue, which may call Begin at once, and taken back below when the job is
    // refused.
    pending_ = true;
    TraceJob job;
    job.Begin = [this, host, resolve]() -> std::optional<TraceRequest> {
        env_.Logs.TraceDisplay.Append(DateTimeText(env_.View, env_.Clock) +
                                      "==[Starting TraceRoute: " + host + "]==");
        env_.Logs.TraceRouteLog.Append(DateTimeText(env_.View, env_.Clock) + "==[" + host + "]==");
        return TraceRequest{host, resolve};
    };
    job.End = [this](const TraceOutcome& outcome) {
        // Cleared before the error box, so a new trace can be asked for while it is open; that one
        // waits, because running_ holds until End returns.
        pending_ = false;
        if (outcome.Error) {
            env_.Box.Show(BoxKind::Error, *outcome.Error);
            return;
        }
        if (outcome.Hops.empty()) {
            env_.Logs.TraceDisplay.Append(kTraceNoHops);
        } else {
            for (const std::string& hop : outcome.Hops) {
                env_.Logs.TraceDisplay.Append("- " + hop);
                env_.Logs.TraceRouteLog.Append("- " + hop);
            }
        }
        env_.Logs.TraceRouteLog.Append(DateTimeText(env_.View, env_.Clock) + "==[End Trace]==");
        env_.Logs.TraceRouteLog.SaveTo(env_.Logs.PathOf(kTraceLogFileName));
        env_.Logs.TraceDisplay.Append("==[End TraceRoute]==");
    };
    if (!env_.TraceIt.Queue(std::move(job))) {
        pending_ = false;
        return false;
    }
    return true;
}

TTraceRouteThread::TTraceRouteThread(TUser& user, std::string ip, TraceWorkerEnv env)
    : TTraceRouteThread(std::make_shared<State>(State{user, std::move(ip), std::move(env)})) {}

// The Worker base is built before state_, so its function gets its own share of the state instead
// of reaching for the member.
TTraceRouteThread::TTraceRouteThread(std::shared_ptr<State> state)
    : Worker([state](Worker& self) { Run(*state, self); }), state_(std::move(state)) {}

void TTraceRouteThread::Run(State& s, Worker& self) {
    TTraceRoute tracer(s.env.Echo, s.env.Names);
    tracer.Timeout = s.env.Timeout;
    tracer.Blocksize = s.env.Blocksize;
    tracer.TimeToLive = s.env.TimeToLive;
    tracer.ResolveHostname = false;
    tracer.Hostname = s.ip;
    tracer.Stop = [&self] { return self.Terminated(); };
    try {
        tracer.Execute();
    } catch (const EICMPError&) {
        return;
    }
    // A stopped trace may hold only part of the route, so its hops are dropped.
    if (self.Terminated())
        return;
    std::vector<std::string> hops = tracer.HopList;
    // The lambda refers to locals, so Invoke must not return before it has run. The release store
    // comes last: a thread that reads the flag with acquire and finds it set also sees the
    // finished list.
    s.env.Dispatch.Invoke([&] {
        if (!s.user.TraceRouteText)
            s.user.TraceRouteText = std::make_unique<std::vector<std::string>>();
        *s.user.TraceRouteText = std::move(hops);
        s.user.HasTraceRoute.store(true, std::memory_order_release);
    });
}

}  // namespace vantry
