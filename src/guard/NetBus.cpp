/*
 * Listens on kNetBusPort while the setting is on and turns each accepted connection into a trace
 * job. Apply opens or closes the listener, and Server12345Accept queues the job without doing the
 * work itself. The job's Begin raises the alarm, logs the caller and returns a trace request or
 * nothing; its End hands the outcome to Report, which writes the hops to the main log and the
 * trace log.
 */
#include "guard/NetBus.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/MainView.h"
#include "guard/NetLogs.h"
#include "guard/NetToolSettings.h"
#include "guard/TraceRoute.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"

namespace vantry {

std::string SnapshotFileName(double timeStamp) {
    using namespace std::chrono;
    // The whole part of timeStamp counts days from 30 December 1899: 45356.75 is 5 March 2024 and
    // gives 03052024.LOG. The time is dropped, so the snapshots of one day share a name.
    const auto day = sys_days(year{1899} / December / 30) + days(static_cast<long>(std::floor(timeStamp)));
    const year_month_day date(day);
    char name[32];
    std::snprintf(name, sizeof name, "%02u%02u%04d.LOG", static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
    return name;
}

TNetBusDecoy::~TNetBusDecoy() {
    // The listener's callback holds this, so it is closed before the members go.
    env_.Listener.Close();
}

void TNetBusDecoy::Apply() {
    if (!env_.Settings.NetBusNetScan()) {
        env_.Listener.Close();
        env_.MainLog.Line(kNetBusDisabled);
        return;
    }
    std::string error;
    if (env_.Listener.Listen(
            kNetBusPort, [this](const TcpPeer& peer) { Server12345Accept(peer); }, error)) {
        env_.MainLog.Line(kNetBusEnabled);
        return;
    }
    env_.Listener.Close();
    env_.MainLog.Line(kNetBusCannotListen);
    // The setting goes back to off, so it does not claim a listener that could not be opened.
    env_.Settings.SetNetBusNetScan(false);
}

void TNetBusDecoy::Server12345Accept(const TcpPeer& peer) {
    TraceJob job;
    // peer is copied because the job may run after the callback's reference has ended. this is
    // held too, so the decoy must outlive the queued job.
    job.Begin = [this, peer]() -> std::optional<TraceRequest> {
        if (env_.Alarm)
            env_.Alarm();
        if (!peer.Error.empty() || peer.Address.empty()) {
            env_.Box.Show(BoxKind::Error,
                          peer.Error.empty() ? "The caller's address cannot be read" : peer.Error);
            return std::nullopt;
        }
        const std::string& address = peer.Address;
        // Restored, repainted and in front (the listener has closed the connection already).
        env_.View.PopUp();
        env_.MainLog.Line("Received connection request from " + address + " for NetBus");
        env_.MainLog.Line("Terminated connection attempt...");
        if (!env_.Settings.TraceRoute())
            return std::nullopt;
        env_.MainLog.Line("Attempting trace route... Please stand by...");
        env_.MainLog.Line(kNetBusFrameHead);
        env_.MainLog.Line(DateTimeText(env_.View, env_.Clock) + "-[From " + address + "]-");
        // Taken after the lines above, so the snapshot can hold them too.
        if (env_.MainLogLines) {
            std::string content;
            for (const std::string& line : env_.MainLogLines())
                content.append(line).append("\r\n");
            WriteFileAtomically(env_.Logs.PathOf(SnapshotFileName(env_.Clock.Now())), content);
        }
        return TraceRequest{address, true};
    };
    job.End = [this, address = peer.Address](const TraceOutcome& outcome) { Report(address, outcome); };
    env_.TraceIt.Queue(std::move(job));
}

void TNetBusDecoy::Report(const std::string& address, const TraceOutcome& outcome) {
    if (outcome.Error) {
        env_.Box.Show(BoxKind::Error, *outcome.Error);
        return;
    }
    LineList& log = env_.Logs.TraceRouteLog;
    log.Append(DateTimeText(env_.View, env_.Clock) + "-[From " + address + "]-");
    // A single hop counts as local, and the loop below still lists it.
    if (outcome.Hops.size() == 1) {
        env_.MainLog.Line(" - Connection made locally!");
        log.Append(">> Connection Local!");
    }
    if (outcome.Hops.empty())
        env_.MainLog.Line(" - No hops made.");
    for (const std::string& hop : outcome.Hops) {
        env_.MainLog.Line(" => " + hop);
        log.Append(">> " + hop);
    }
    env_.MainLog.Line(kNetBusFrameFoot);
    log.Append(DateTimeText(env_.View, env_.Clock) + "-[END " + address + "]-");
    log.SaveTo(env_.Logs.PathOf(kTraceRouteFileName));
}

}  // namespace vantry
