// The cost of one refresh tick.
//
// 1. Over the real Samba source, against a private smbd with 1, 10, 50, 100 and 200 clients (each
//    from an address of its own): a tick next to one bare `smbstatus --json --resolve-uids`, both
//    measured in this run; the ratio shows what the program adds to the tool it has to run anyway.
// 2. The model's own cost: 1000 users x 3 shares x 5 files from an in-memory source, as ticks per
//    second and heap allocations per tick.
// 3. The wake: from a client's tree connect (Samba's own time stamp of it) to the end of the tick
//    that first lists it, with only the state watch waking the refresh (target: median under
//    100 ms; the 1 s timer alone would give about 500 ms).
// 4. "Disconnect all" over 50 clients: the time of the rules' sweep in the tick that sees them,
//    the smbstatus runs of that tick, and whether any disconnection was logged as failed.
// 5. The Samba source's own cost on a synthetic snapshot of 1000 clients x 3 shares x 5 files
//    (about 16 MB of smbstatus JSON handed over by a scripted runner): reading, indexing and the
//    tick's listings, without the tool.
// 6. A listing that hangs (as a hung smbstatus does until its time-out): how long the main thread
//    is held by the tick, and the longest the window's events wait meanwhile, next to the same
//    listing read on the main thread, measured in the same run.
// Parts 1 and 2 also print the main thread's hold per tick: starting the reads plus running the
// rules on what they read (the reads themselves run on workers).
//
// Parts 1, 3 and 4 need root and a network namespace: scripts/netns-run build/bin/bench_tick
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "netinfo/ListingSnapshot.h"
#include "platform/Dispatcher.h"
#include "platform/NetSource.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "platform/StateWake.h"
#include "policy/Kick.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/ForwardingSource.h"
#include "support/PrivateSamba.h"
#include "support/SmbClient.h"
#include "support/SmbHolder.h"
#include "support/TickHarness.h"

// ---- every heap allocation of the process is counted -----------------------------------------

namespace {
std::atomic<std::size_t> gAllocations{0};

void* Allocate(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace vantry::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

template <class T>
T Median(std::vector<T> v) {
    if (v.empty())
        return T{};
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One tick, timed on the main thread only: starting its reads, then (once the reads have handed
// their snapshots over) running the rules on them. Milliseconds, both together.
double MainThreadHold(TickHarness& h) {
    std::atomic<bool> posted{false};
    h.dispatcher.SetWakeHook([&posted] { posted.store(true); });
    const auto t0 = Clock::now();
    h.cycle.RefreshTimerTimer();
    double hold = Ms(Clock::now() - t0);
    const auto limit = Clock::now() + 60s;
    while (h.cycle.Fetching() && Clock::now() < limit) {
        while (!posted.load() && Clock::now() < limit)
            std::this_thread::sleep_for(100us);
        posted.store(false);
        const auto t1 = Clock::now();
        h.dispatcher.Drain();
        hold += Ms(Clock::now() - t1);
    }
    h.dispatcher.SetWakeHook({});
    return hold;
}

// One tick and one bare tool run in turn, `pairs` times, the order alternating so that drift in
// the machine's load hits both alike; their times in ms go to `ticks` and `tools`. `stop` ends it
// between pairs.
void AlternateTickAndTool(TickHarness& h, IProcessRunner& runner, const std::vector<std::string>& bare,
                          int pairs, std::chrono::milliseconds timeout, std::vector<double>& ticks,
                          std::vector<double>& tools, const std::function<bool()>& stop = {}) {
    for (int r = 0; r < pairs && !(stop && stop()); ++r) {
        for (int k = 0; k < 2; ++k) {
            h.clock.AdvanceSeconds(1);
            const auto t0 = Clock::now();
            if ((r + k) % 2 == 0) {
                h.Tick();
                ticks.push_back(Ms(Clock::now() - t0));
            } else {
                const ProcessResult res = runner.Run(bare, timeout);
                tools.push_back(Ms(Clock::now() - t0));
                if (!res.Ok())
                    std::printf("  smbstatus failed: %s\n", res.err.c_str());
            }
        }
    }
}

// ---- part 1: the real source -----------------------------------------------------------------

constexpr int kUsers = 1000, kShares = 3, kFiles = 5;

struct Options {
    int runs = 21;
    bool samba = true;
    bool model = true;
    bool hung = true;
    bool wake = true;
    bool real = true;  // part 5 over a real smbd
    // Short of kUsers: smbstatus itself needs about 5 GB for a moment at 600 clients (3,600
    // sessions), and more than this machine has to spare at 1000.
    int realClients = 600;
    bool toolTable = false;  // part 5: time and peak memory of smbstatus by output option
};

// What the parts measured, for the summary at the end.
struct Results {
    std::map<std::size_t, double> ratio, hold;  // by clients: tick / smbstatus, main thread [ms]
    double bareSmbstatusMs = 0;                 // one client
    double modelTickMs = 0;                     // in-memory source, 1000 x 3 x 5
    double sourceTickMs = 0, sourceToolMs = 0;  // the synthetic snapshot through a real tool run
    double realTickMs = 0, realToolMs = 0;      // that population on a real smbd
    int realClients = 0;
};

constexpr std::size_t kMaxClients = 200;

// A client's own address: each client is a user of its own, as on a real network.
std::string ClientAddress(std::size_t i) {
    return "127.0.1." + std::to_string(1 + i);
}

// Clients on docs (alternately alice and bob), each from an address of its own and holding a file
// of its own open.
bool AddClients(PrivateSamba& samba, std::vector<std::unique_ptr<SmbClient>>& clients, std::size_t total) {
    const std::size_t first = clients.size();
    for (std::size_t i = first; i < total; ++i) {
        if (!samba.WriteFile("docs", "file" + std::to_string(i) + ".txt", "x\n"))
            return false;
        const SambaAccount& who = i % 2 ? kBob : kAlice;
        clients.push_back(
            std::make_unique<SmbClient>(samba, ClientAddress(i), "docs", who.name, who.password));
    }
    for (std::size_t i = first; i < total; ++i) {
        if (!clients[i]->WaitConnected()) {
            std::printf("client %zu did not connect:\n%s\n", i, clients[i]->Output().c_str());
            return false;
        }
        if (clients[i]->OpenFile("file" + std::to_string(i) + ".txt") < 0) {
            std::printf("client %zu could not open its file:\n%s\n", i, clients[i]->Output().c_str());
            return false;
        }
    }
    return samba.WaitForConnectionCount(total, 60s);
}

// The clients' addresses on loopback of the bench's own namespace, before smbd binds to them.
bool AddClientAddresses(IProcessRunner& runner) {
    for (std::size_t i = 0; i < kMaxClients; ++i) {
        const ProcessResult r = runner.Run({"ip", "addr", "add", ClientAddress(i) + "/32", "dev", "lo"}, 10s);
        if (!r.Ok() && r.err.find("File exists") == std::string::npos) {
            std::printf("cannot add %s to lo: %s\n", ClientAddress(i).c_str(), r.err.c_str());
            return false;
        }
    }
    return true;
}

void BenchWake(PrivateSamba& samba, const Options& opt);
void BenchSweep(PrivateSamba& samba, std::vector<std::unique_ptr<SmbClient>>& clients);

void BenchSamba(const Options& opt, Results& results) {
    std::printf("== refresh tick over the Samba source vs. one bare smbstatus run\n");
    std::string why;
    if (!PrivateSamba::CanRun(&why)) {
        std::printf("skipped: %s\n\n", why.c_str());
        return;
    }
    {
        PosixProcessRunner ip;
        if (!AddClientAddresses(ip)) {
            std::printf("skipped: the clients' addresses could not be made\n\n");
            return;
        }
    }
    PrivateSamba samba;
    if (!samba.Start(&why)) {
        std::printf("skipped: the private smbd did not start: %s\n\n", why.c_str());
        return;
    }
    PosixProcessRunner runner;
    const std::vector<std::string> bare = {"smbstatus", "-s", samba.ConfPath(), "--json", "--resolve-uids"};
    std::vector<std::unique_ptr<SmbClient>> clients;
    if (opt.wake)
        BenchWake(samba, opt);
    std::printf("%8s %8s %12s %14s %8s %10s %s\n", "clients", "users", "tick [ms]", "smbstatus [ms]", "ratio",
                "main [ms]", "(medians of runs; target ratio <= 1.15, main thread <= 100 ms)");
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{10}, std::size_t{50}, std::size_t{100}, kMaxClients}) {
        if (!AddClients(samba, clients, count)) {
            std::printf("stopped: could not connect %zu clients\n", count);
            break;
        }
        FakeLog log;
        SambaSource source(runner, log, samba.ConfPath());
        TickHarness h(source);
        h.AddComputer();
        // The first ticks read the share definitions and create every user: not the steady state.
        for (int i = 0; i < 3; ++i)
            h.Tick();

        std::vector<double> ticks, tools;
        AlternateTickAndTool(h, runner, bare, opt.runs, 10s, ticks, tools);
        std::vector<double> holds;
        for (int r = 0; r < opt.runs; ++r)
            holds.push_back(MainThreadHold(h));
        const double tick = Median(ticks), tool = Median(tools);
        std::printf("%8zu %8d %12.2f %14.2f %8.3f %10.2f\n", count, h.model.CurrentUserCount(), tick, tool,
                    tool > 0 ? tick / tool : 0.0, Median(holds));
        results.ratio[count] = tool > 0 ? tick / tool : 0.0;
        results.hold[count] = Median(holds);
        if (count == 1)
            results.bareSmbstatusMs = tool;
        for (const auto& line : log.lines)
            std::printf("  log: %s\n", line.c_str());
        if (h.app.terminated)
            std::printf("  the tick ended the program: %s\n", h.box.Texts().back().c_str());
    }
    std::printf("\n");
    if (!clients.empty())
        BenchSweep(samba, clients);
}

// ---- part 3: the wake --------------------------------------------------------------------------

// Samba's time stamp of the client's tree connect, in microseconds since 1970; 0 when not found.
std::int64_t TreeConnectUs(IProcessRunner& runner, const std::vector<std::string>& bare,
                           const std::string& ip) {
    const ProcessResult r = runner.Run(bare, 10s);
    const SmbStatusParse parsed = ParseSmbStatusJson(r.out);
    for (const SmbTcon& t : parsed.snapshot.tcons) {
        if (t.machine == ip && t.connectedUs != kNoTime)
            return t.connectedUs;
    }
    return 0;
}

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void BenchWake(PrivateSamba& samba, const Options& opt) {
    std::printf("== the wake: a client's tree connect to the end of the tick that lists it (no timer)\n");
    PosixProcessRunner runner;
    const std::vector<std::string> bare = {"smbstatus", "-s", samba.ConfPath(), "--json", "--resolve-uids"};
    FakeLog log;
    SambaSource source(runner, log, samba.ConfPath());
    TickHarness h(source);
    ServerNodeT& local = h.AddComputer();
    h.Tick();
    InotifyStateWake wake(h.dispatcher, source.Tools().smbd);
    std::string seen;  // the client the last tick found new
    std::int64_t seenUs = 0;
    Clock::time_point lastWake{};
    wake.Watch(source.ConnectionFolder(), [&] {
        lastWake = Clock::now();
        h.Tick();
        if (seen.empty() && local.Users) {
            seenUs = NowUs();
            seen = local.Users->Name;
        }
    });
    // The watch is set up by its own thread: give it a moment before the first client.
    h.dispatcher.WaitWhileDraining([start = Clock::now()] { return Clock::now() - start > 300ms; });
    std::printf("%-40s %6s %12s %10s %10s %s\n", "", "runs", "median [ms]", "p90 [ms]", "max [ms]",
                "(target: median < 100 ms)");
    // Quiet: each client comes when the wakes of the one before are over. Back to back: each
    // comes as soon as the one before has gone, within the wakes' minimum gap.
    for (const bool quiet : {true, false}) {
        std::vector<double> latencies;
        for (int r = 0; r < opt.runs; ++r) {
            if (quiet) {
                h.dispatcher.WaitWhileDraining([&] { return Clock::now() - lastWake > 1200ms; });
            }
            const std::string ip = "127.0.0." + std::to_string(2 + r % 8);
            seen.clear();
            std::atomic<bool> release{false}, done{false};
            std::thread client([&] {
                SmbClient c(samba, ip, "public");
                c.WaitConnected();
                while (!release)
                    std::this_thread::sleep_for(5ms);
                c.End();
                c.WaitExit();
                done = true;
            });
            const auto until = Clock::now() + 10s;
            h.dispatcher.WaitWhileDraining([&] { return !seen.empty() || Clock::now() >= until; });
            const std::int64_t connectedUs = seen.empty() ? 0 : TreeConnectUs(runner, bare, ip);
            release = true;
            h.dispatcher.WaitWhileDraining([&] { return done.load() && local.Users == nullptr; });
            client.join();
            if (seen != ip || connectedUs == 0) {
                std::printf("  run %d: %s\n", r,
                            seen.empty() ? "not seen within 10 s" : "no tree connect time");
                continue;
            }
            latencies.push_back(static_cast<double>(seenUs - connectedUs) / 1000.0);
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty()) {
            std::printf("%-40s %6zu %12.1f %10.1f %10.1f\n",
                        quiet ? "clients coming one at a time" : "clients coming back to back",
                        latencies.size(), Median(latencies), latencies[latencies.size() * 9 / 10],
                        latencies.back());
        }
    }
    std::printf("\n");
}

// ---- part 4: "disconnect all" ---------------------------------------------------------------------

// Counts the smbstatus runs it passes on.
class CountingRunner final : public IProcessRunner {
  public:
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) override {
        if (!argv.empty() && argv[0].find("smbstatus") != std::string::npos)
            ++smbstatusRuns;
        return real_.Run(argv, timeout);
    }
    int smbstatusRuns = 0;

  private:
    PosixProcessRunner real_;
};

void BenchSweep(PrivateSamba& samba, std::vector<std::unique_ptr<SmbClient>>& clients) {
    std::printf("== \"disconnect all\" over %zu clients\n", clients.size());
    CountingRunner runner;
    FakeLog log;
    SambaSource source(runner, log, samba.ConfPath());
    TickHarness h(source);
    h.AddComputer();
    KickSettings settings;
    settings.Idle = 0;
    settings.MaxNumber = 0;
    TKickEngine engine(KickEnv{h.model, h.view, h.box, h.clock, log}, settings);
    engine.SetDisconnectMode(DisconnectMode::KickNobody);
    double sweepMs = 0;
    h.cycle.ApplyDisconnectRules = [&] {
        const auto t0 = Clock::now();
        engine.ApplyDisconnectRules();
        sweepMs = Ms(Clock::now() - t0);
    };
    h.Tick();
    const int users = h.model.CurrentUserCount();
    engine.SetDisconnectMode(DisconnectMode::KickAll);
    const int before = runner.smbstatusRuns;
    const auto t0 = Clock::now();
    h.Tick();
    const double tickMs = Ms(Clock::now() - t0);
    std::size_t failures = 0;
    for (const auto& line : log.lines)
        failures += line.find("failed") != std::string::npos;
    const bool allGone = samba.WaitForConnectionCount(0, 20s);
    std::printf("%8s %8s %12s %12s %12s %10s %s\n", "clients", "users", "sweep [ms]", "tick [ms]",
                "smbstatus", "failures", "");
    std::printf("%8zu %8d %12.1f %12.1f %12d %10zu %s\n", clients.size(), users, sweepMs, tickMs,
                runner.smbstatusRuns - before, failures,
                allGone ? "(every connection ended)" : "(connections left!)");
    clients.clear();
    std::printf("\n");
}

// ---- part 5: the source's own cost ----------------------------------------------------------------

// Hands out one canned answer for every run.
class CannedRunner final : public IProcessRunner {
  public:
    std::string testparm, smbstatus;
    ProcessResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds) override {
        ProcessResult r;
        r.outcome = ProcessResult::Outcome::Exited;
        r.exitCode = 0;
        r.out = argv[0] == "testparm" ? testparm : smbstatus;
        return r;
    }
};

class StandInSystem final : public ISambaSystem {
  public:
    bool IsRoot() override { return true; }
    Process Inspect(long) override { return Process{true, "smbd", 1}; }
    int Terminate(long) override { return 0; }
    std::string HomeOf(const std::string&) override { return {}; }
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
};

// 1000 clients, each one connection with one session and a tree connect on each of 3 shares,
// holding 5 files open on each.
std::string SyntheticSnapshot(int clients, int shares, int files) {
    std::string j =
        "{\"timestamp\": \"2026-12-24T12:00:00.000000+0000\", \"version\": \"4.17.12-Debian\", "
        "\"smb_conf\": \"/x/smb.conf\", \"sessions\": {";
    const auto server = [](int c) {
        return "\"server_id\": {\"pid\": \"" + std::to_string(10000 + c) +
               "\", \"task_id\": \"0\", \"vnn\": \"4294967295\", \"unique_id\": \"" +
               std::to_string(900000 + c) + "\"}";
    };
    const auto ip = [](int c) {
        return "10." + std::to_string(c / 250) + "." + std::to_string(c % 250) + ".9";
    };
    for (int c = 0; c < clients; ++c) {
        j += (c ? ", " : "") + std::string("\"") + std::to_string(5000 + c) + "\": {\"session_id\": \"" +
             std::to_string(5000 + c) + "\", " + server(c) + ", \"uid\": " + std::to_string(2000 + c) +
             ", \"gid\": 100, \"username\": \"user" + std::to_string(c) +
             "\", \"groupname\": \"users\", \"remote_machine\": \"" + ip(c) +
             "\", \"hostname\": \"ipv4:" + ip(c) +
             ":40000\", \"session_dialect\": \"SMB3_11\", \"encryption\": {\"cipher\": \"-\", "
             "\"degree\": \"none\"}, \"signing\": {\"cipher\": \"AES-128-GMAC\", \"degree\": \"partial\"}}";
    }
    j += "}, \"tcons\": {";
    for (int c = 0, n = 0; c < clients; ++c) {
        for (int s = 0; s < shares; ++s, ++n) {
            j += (n ? ", " : "") + std::string("\"") + std::to_string(70000 + n) +
                 "\": {\"service\": \"share" + std::to_string(s) + "\", " + server(c) + ", \"tcon_id\": \"" +
                 std::to_string(70000 + n) + "\", \"session_id\": \"" + std::to_string(5000 + c) +
                 "\", \"machine\": \"" + ip(c) +
                 "\", \"connected_at\": \"2026-12-24T11:00:00.000000+00:00\", \"encryption\": "
                 "{\"cipher\": \"-\", \"degree\": \"none\"}, \"signing\": {\"cipher\": \"-\", \"degree\": "
                 "\"none\"}}";
        }
    }
    j += "}, \"open_files\": {";
    for (int c = 0, n = 0; c < clients; ++c) {
        for (int s = 0; s < shares; ++s) {
            for (int f = 0; f < files; ++f, ++n) {
                const std::string folder = "/srv/share" + std::to_string(s);
                const std::string name = "user" + std::to_string(c) + "/file" + std::to_string(f) + ".doc";
                j += (n ? ", " : "") + std::string("\"") + folder + "/" + name + "\": {\"service_path\": \"" +
                     folder + "\", \"filename\": \"" + name +
                     "\", \"fileid\": {\"devid\": 65024, \"inode\": " + std::to_string(100000 + n) +
                     ", \"extid\": 0}, \"num_pending_deletes\": 0, \"opens\": {\"" +
                     std::to_string(10000 + c) + "/" + std::to_string(n) + "\": {" + server(c) +
                     ", \"username\": \"user" + std::to_string(c) +
                     "\", \"uid\": " + std::to_string(2000 + c) + ", \"share_file_id\": \"" +
                     std::to_string(n) +
                     "\", \"sharemode\": {\"hex\": \"0x00000003\", \"READ\": true, \"WRITE\": true, "
                     "\"DELETE\": false, \"text\": \"RW\"}, \"access_mask\": {\"hex\": \"0x00000003\", "
                     "\"READ_DATA\": true, \"WRITE_DATA\": true, \"text\": \"RW\"}, \"caching\": {\"READ\": "
                     "false, \"WRITE\": false, \"HANDLE\": false, \"hex\": \"0x00000000\", \"text\": \"\"}, "
                     "\"oplock\": {}, \"lease\": {}, \"opened_at\": \"2026-12-24T11:00:01.000000+00:00\"}}}";
            }
        }
    }
    j += "}}";
    return j;
}

// The tick over the synthetic snapshot when the tool is a real process that prints it (a script
// in place of smbstatus), next to a bare run of that script: the whole cost of the JSON's size.
void BenchSourceThroughATool(const Options& opt, const std::string& dir, const std::string& conf,
                             const std::string& testparm, const std::string& json, Results& results) {
    const std::string jsonFile = dir + "/smbstatus.json", testparmFile = dir + "/testparm.txt";
    const std::string smbstatus = dir + "/smbstatus", testparmTool = dir + "/testparm";
    std::ofstream(jsonFile) << json;
    std::ofstream(testparmFile) << testparm;
    std::ofstream(smbstatus) << "#!/bin/sh\nexec cat '" << jsonFile << "'\n";
    std::ofstream(testparmTool) << "#!/bin/sh\nexec cat '" << testparmFile << "'\n";
    ::chmod(smbstatus.c_str(), 0755);
    ::chmod(testparmTool.c_str(), 0755);
    PosixProcessRunner runner;
    StandInSystem system;
    FakeLog log;
    SambaTools tools;
    tools.testparm = testparmTool;
    tools.smbstatus = smbstatus;
    tools.smbd = "smbd";
    SambaSource source(runner, log, system, conf, SambaSource::kDefaultToolTimeout, tools);
    TickHarness h(source);
    h.AddComputer();
    h.Tick();
    const std::vector<std::string> bare = {smbstatus, "-s", conf, "--json", "--resolve-uids"};
    std::vector<double> ticks, tools1;
    AlternateTickAndTool(h, runner, bare, std::max(3, opt.runs / 4), 10s, ticks, tools1);
    results.sourceTickMs = Median(ticks);
    results.sourceToolMs = Median(tools1);
    std::printf(
        "through a tool run (a script printing the JSON): tick %.1f ms, the bare run %.1f ms, ratio %.2f;"
        " users %d\n",
        results.sourceTickMs, results.sourceToolMs,
        results.sourceToolMs > 0 ? results.sourceTickMs / results.sourceToolMs : 0.0,
        h.model.CurrentUserCount());
    for (const auto& line : log.lines)
        std::printf("  log: %s\n", line.c_str());
}

// The same population on a real smbd: clients of the bench's own (bench/support/SmbHolder), each
// from an address of its own with a tree connect on each of 3 shares and 5 files open on each (the
// client library makes one connection, so one session, per share); then a tick through
// SambaSource next to one bare smbstatus run of that state.
namespace real {

constexpr int kPerChild = 25;    // clients per holder process
constexpr int kParallel = 8;     // holder processes connecting at once
constexpr long kFloorMb = 8192;  // what the machine keeps free for everybody else
constexpr int kMaxRealClients = 250 * 250;

std::string Address(int i) {
    return "127.2." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

long AvailableMb() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit) {
        if (key == "MemAvailable:")
            return kb / 1024;
    }
    return 0;
}

bool Addresses(int count, const char* verb) {
    std::string batch;
    for (int i = 0; i < count; ++i)
        batch += std::string("addr ") + verb + " " + Address(i) + "/32 dev lo\n";
    std::string out;
    if (proc::Run({"ip", "-force", "-batch", "-"}, 60s, &out, batch) != 0) {
        std::printf("ip addr %s: %s\n", verb, out.substr(0, 300).c_str());
        return false;
    }
    return true;
}

struct Holder {
    pid_t pid = -1;
    std::string out;
    int clients = 0;
};

// Waits for each holder's word; false when one failed or said nothing in time, or when memory ran
// short meanwhile (each further connection costs the server more than the one before).
bool WaitReady(const std::vector<Holder>& batch) {
    const auto deadline = Clock::now() + 180s;
    for (const Holder& h : batch) {
        for (;;) {
            if (AvailableMb() < kFloorMb / 2) {
                std::printf("  memory ran short while a batch connected\n");
                return false;
            }
            std::ifstream in(h.out);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.rfind("ready ", 0) == 0)
                break;
            if (text.find("failed") != std::string::npos || Clock::now() > deadline ||
                proc::WaitExit(h.pid, 0ms)) {
                std::printf("  a client holder did not get ready: %s\n", text.substr(0, 300).c_str());
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    return true;
}

// One smbstatus run by /usr/bin/time: wall seconds and peak resident memory (MB), its output
// counted and dropped; false when it failed or memory was too short to start it.
bool TimedRun(const std::vector<std::string>& args, const std::string& dir, double& seconds, double& peakMb,
              std::size_t& bytes) {
    const std::string times = dir + "/time.out";
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%e %M", "-o", times};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (proc::Run(argv, 120s, &out) != 0)
        return false;
    std::ifstream in(times);
    long kb = 0;
    if (!(in >> seconds >> kb))
        return false;
    peakMb = static_cast<double>(kb) / 1024.0;
    bytes = out.size();
    return true;
}

// Which part of smbstatus's output costs: each section option alone, with and without --json.
void ToolTable(const std::string& conf, const std::string& dir, int clients) {
    const std::vector<std::vector<std::string>> options = {{},
                                                           {"-p"},
                                                           {"-S"},
                                                           {"-L"},
                                                           {"-b"},
                                                           {"-f"},
                                                           {"-S", "-L"},
                                                           {"-p", "-f"},
                                                           {"-S", "-f"},
                                                           {"-L", "-f"},
                                                           {"--resolve-uids"}};
    std::printf("  smbstatus -s CONF by option, %d clients (one run each; peak = maximum resident size)\n",
                clients);
    std::printf("  %-22s %10s %10s %10s   %10s %10s %10s\n", "options", "text [s]", "peak [MB]", "out [kB]",
                "json [s]", "peak [MB]", "out [kB]");
    for (const auto& o : options) {
        std::string label;
        for (const auto& a : o)
            label += (label.empty() ? "" : " ") + a;
        std::printf("  %-22s", label.empty() ? "(none)" : label.c_str());
        for (const bool json : {false, true}) {
            // The JSON runs were seen to need 2 GB at 300 clients and 5 GB at 600.
            if (AvailableMb() < kFloorMb + 6144) {
                std::printf(" %10s %10s %10s  ", "-", "-", "(memory)");
                continue;
            }
            std::vector<std::string> args = {"smbstatus", "-s", conf};
            if (json)
                args.push_back("--json");
            args.insert(args.end(), o.begin(), o.end());
            double seconds = 0, peak = 0;
            std::size_t bytes = 0;
            if (TimedRun(args, dir, seconds, peak, bytes))
                std::printf(" %10.2f %10.1f %10.0f  ", seconds, peak, static_cast<double>(bytes) / 1e3);
            else
                std::printf(" %10s %10s %10s  ", "-", "-", "(failed)");
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

}  // namespace real

void BenchSourceOnRealSamba(const Options& opt, const std::string& self, Results& results) {
    std::printf("== the Samba source over a real smbd: up to %d clients x %d shares x %d files\n",
                opt.realClients, kShares, kFiles);
    std::string why;
    if (!PrivateSamba::CanRun(&why)) {
        std::printf("skipped: %s\n\n", why.c_str());
        return;
    }
    const int target = std::min(opt.realClients, real::kMaxRealClients);
    if (!real::Addresses(target, "add")) {
        std::printf("skipped: the clients' addresses could not be made\n\n");
        return;
    }
    PrivateSamba samba;
    for (int s = 0; s < kShares; ++s) {
        if (!samba.AddShare("share" + std::to_string(s), {"guest ok = yes", "read only = no"}, &why)) {
            std::printf("skipped: %s\n\n", why.c_str());
            real::Addresses(target, "del");
            return;
        }
    }
    if (!samba.Start(&why)) {
        std::printf("skipped: the private smbd did not start: %s\n\n", why.c_str());
        real::Addresses(target, "del");
        return;
    }
    // Holders in batches of kParallel, each batch ready before the next; memory is looked at
    // before each, and the clients stop where the next batch would go below the floor.
    std::vector<real::Holder> holders;
    int connected = 0;
    long perClientKb = 0;
    std::string stopped;
    while (connected < target) {
        const long freeMb = real::AvailableMb();
        const int batchClients = std::min(target - connected, real::kPerChild * real::kParallel);
        // The last batch's cost per client, with room: it grows with the connections there are.
        const long needMb = perClientKb * batchClients * 2 / 1024;
        if (freeMb - needMb < real::kFloorMb) {
            stopped = "stopped at " + std::to_string(connected) + " clients: " + std::to_string(freeMb) +
                      " MB free, the next " + std::to_string(batchClients) + " need about " +
                      std::to_string(needMb) + " MB";
            break;
        }
        std::vector<real::Holder> batch;
        for (int first = connected; first < connected + batchClients; first += real::kPerChild) {
            real::Holder h;
            h.clients = std::min(real::kPerChild, connected + batchClients - first);
            std::vector<std::string> addresses;
            for (int i = first; i < first + h.clients; ++i)
                addresses.push_back(real::Address(i));
            h.out = samba.Dir() + "/holder" + std::to_string(holders.size() + batch.size()) + ".out";
            std::vector<std::string> argv = {self};
            for (auto& a :
                 bench::HolderArguments(samba.ClientConfPath(), samba.Port(), kShares, kFiles, addresses))
                argv.push_back(std::move(a));
            h.pid = proc::Spawn(argv, "", h.out);
            batch.push_back(h);
        }
        const long beforeMb = real::AvailableMb();
        const bool ready = real::WaitReady(batch);
        for (const auto& h : batch)
            holders.push_back(h);
        if (!ready) {
            stopped = "stopped at " + std::to_string(connected) + " clients: a batch did not connect";
            break;
        }
        connected += batchClients;
        perClientKb = std::max(1L, (beforeMb - real::AvailableMb()) * 1024 / batchClients);
        std::printf("  %d clients, %ld MB free\n", connected, real::AvailableMb());
        std::fflush(stdout);
    }
    const auto endAll = [&] {
        for (const auto& h : holders)
            proc::End(h.pid, 5s);
        samba.WaitForConnectionCount(0, 60s);
        samba.Stop();
        real::Addresses(target, "del");
    };
    if (!stopped.empty())
        std::printf("  %s\n", stopped.c_str());
    // The client library makes a connection of its own for each share a context uses.
    const std::size_t processes = static_cast<std::size_t>(connected) * kShares;
    if (connected == 0 || !samba.WaitForConnectionCount(processes, 120s)) {
        std::printf("skipped: %zu connection processes for %d clients\n\n",
                    samba.ConnectionProcesses().size(), connected);
        endAll();
        return;
    }
    std::printf(
        "  %d clients connected (%zu connections: one per share); the last ones cost about %ld kB each\n",
        connected, processes, perClientKb);
    std::fflush(stdout);
    if (opt.toolTable)
        real::ToolTable(samba.ConfPath(), samba.Dir(), connected);

    PosixProcessRunner runner;
    const std::vector<std::string> bare = {"smbstatus", "-s", samba.ConfPath(), "--json", "--resolve-uids"};
    const ProcessResult first = runner.Run(bare, 60s);
    const SmbStatusParse state = ParseSmbStatusJson(first.out);
    std::printf("  smbstatus lists %zu sessions, %zu tree connects, %zu open files in %.1f MB of JSON\n",
                state.snapshot.sessions.size(), state.snapshot.tcons.size(), state.snapshot.opens.size(),
                static_cast<double>(first.out.size()) / 1e6);
    FakeLog log;
    // The tool takes longer than the program's 5 s default with this many clients on a busy machine.
    SambaSource source(runner, log, samba.ConfPath(), 60s);
    TickHarness h(source);
    h.AddComputer();
    for (int i = 0; i < 2; ++i)
        h.Tick();  // the first creates every user; neither is the steady state
    // With 3000 connections the server's processes were seen to grow by several MB each once the
    // listings began (14 GB in all within seconds): should memory run short, the clients are ended.
    std::atomic<bool> measuring{true}, memoryShort{false};
    std::thread watch([&] {
        while (measuring.load()) {
            if (real::AvailableMb() < real::kFloorMb && !memoryShort.exchange(true)) {
                for (const auto& holder : holders)
                    ::kill(holder.pid, SIGTERM);
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    std::vector<double> ticks, tools;
    AlternateTickAndTool(h, runner, bare, std::max(5, opt.runs / 2), 60s, ticks, tools,
                         [&memoryShort] { return memoryShort.load(); });
    // The program's own source, with its default time-out: how many runs fail before the
    // listing's time-out has grown to what the tool takes.
    int failedRuns = -1;
    std::chrono::milliseconds adapted{0};
    std::string lastProblem;
    {
        FakeLog ownLog;
        SambaSource own(runner, ownLog, samba.ConfPath());
        for (int attempt = 0; attempt < 8 && !memoryShort.load(); ++attempt) {
            const std::int32_t rc = own.SharesInit(nullptr);
            own.SharesExit();
            if (rc >= 0) {
                failedRuns = attempt;
                adapted = own.ListingTimeout();
                break;
            }
            lastProblem = own.LastProblem();
            // Past the pause a failed run leaves (1 s, doubled with each failure).
            std::this_thread::sleep_for(SambaSource::kFirstPause * (1 << attempt) + 100ms);
        }
    }
    measuring.store(false);
    watch.join();
    if (memoryShort.load()) {
        std::printf("  stopped: memory ran short (%ld MB free); the clients were ended\n",
                    real::AvailableMb());
        ticks.clear();
        tools.clear();
    }
    results.realClients = connected;
    results.realTickMs = Median(ticks);
    results.realToolMs = Median(tools);
    std::printf("%8s %8s %8s %12s %14s %8s\n", "clients", "users", "files", "tick [ms]", "smbstatus [ms]",
                "ratio");
    std::printf("%8d %8d %8d %12.1f %14.1f %8.2f   (medians of %zu each, alternating; goal ratio <= 1.15)\n",
                connected, h.model.CurrentUserCount(), h.cycle.OpenFileCount, results.realTickMs,
                results.realToolMs, results.realToolMs > 0 ? results.realTickMs / results.realToolMs : 0.0,
                ticks.size());
    if (failedRuns >= 0) {
        std::printf(
            "  the source with the default %lld ms time-out: %d failed run(s) before the first listing, then "
            "a "
            "time-out of %lld ms%s%s\n",
            static_cast<long long>(SambaSource::kDefaultToolTimeout.count()), failedRuns,
            static_cast<long long>(adapted.count()),
            lastProblem.empty() ? "" : "; it said: ", lastProblem.c_str());
    } else if (!memoryShort.load()) {
        std::printf("  the source with the default time-out read nothing in 8 runs: %s\n",
                    lastProblem.c_str());
    }
    for (const auto& line : log.lines)
        std::printf("  log: %s\n", line.c_str());
    endAll();
    std::printf("\n");
}

void BenchSourceCost(const Options& opt, Results& results) {
    std::printf("== the Samba source's own cost: %d clients x %d shares x %d files, tool left out\n", kUsers,
                kShares, kFiles);
    char tmpl[] = "/tmp/vantry-bench-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string conf = dir + "/smb.conf";
    std::FILE* f = std::fopen(conf.c_str(), "w");
    std::fputs("[global]\n", f);
    std::fclose(f);
    ::mkdir((dir + "/pid").c_str(), 0700);
    f = std::fopen((dir + "/pid/smbd.pid").c_str(), "w");
    std::fputs("1\n", f);
    std::fclose(f);
    CannedRunner runner;
    runner.testparm = "[global]\n\tlock directory = " + dir + "\n\tpid directory = " + dir + "/pid\n";
    for (int s = 0; s < kShares; ++s)
        runner.testparm += "[share" + std::to_string(s) + "]\n\tpath = /srv/share" + std::to_string(s) + "\n";
    runner.smbstatus = SyntheticSnapshot(kUsers, kShares, kFiles);
    StandInSystem system;
    FakeLog log;
    SambaTools tools;
    tools.testparm = "testparm";
    tools.smbstatus = "smbstatus";
    tools.smbd = "smbd";
    SambaSource source(runner, log, system, conf, SambaSource::kDefaultToolTimeout, tools);
    TickHarness h(source);
    h.AddComputer();
    h.Tick();
    // The reading alone, as the source does it: one reader and one snapshot, read into again.
    SmbStatusReader reader;
    SmbStatusSnapshot snapshot;
    std::string readError;
    reader.Read(runner.smbstatus, snapshot, readError);
    std::vector<double> ticks, parses;
    std::vector<std::size_t> allocations, parseAllocations;
    for (int r = 0; r < std::max(3, opt.runs / 4); ++r) {
        h.clock.AdvanceSeconds(1);
        std::size_t a0 = gAllocations.load();
        auto t0 = Clock::now();
        h.Tick();
        ticks.push_back(Ms(Clock::now() - t0));
        allocations.push_back(gAllocations.load() - a0);
        a0 = gAllocations.load();
        t0 = Clock::now();
        reader.Read(runner.smbstatus, snapshot, readError);
        parses.push_back(Ms(Clock::now() - t0));
        parseAllocations.push_back(gAllocations.load() - a0);
    }
    std::printf("%10s %8s %12s %12s %14s %14s\n", "JSON [MB]", "users", "tick [ms]", "read [ms]",
                "allocations", "of the read");
    std::printf("%10.1f %8d %12.1f %12.1f %14zu %14zu\n", static_cast<double>(runner.smbstatus.size()) / 1e6,
                h.model.CurrentUserCount(), Median(ticks), Median(parses), Median(allocations),
                Median(parseAllocations));
    if (snapshot.opens.size() != static_cast<std::size_t>(kUsers * kShares * kFiles))
        std::printf("  the read found %zu open files: %s\n", snapshot.opens.size(), readError.c_str());
    for (const auto& line : log.lines)
        std::printf("  log: %s\n", line.c_str());
    BenchSourceThroughATool(opt, dir, conf, runner.testparm, runner.smbstatus, results);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("\n");
}

// ---- part 2: the model's own cost --------------------------------------------------------------

// Hands out prepared listings without allocating, so that what is counted is the model's. The
// files of the connection just listed are found without a search (as a source that indexes its
// listing once per read finds them); any other question is looked up.
class StaticSource final : public INetSource {
  public:
    StaticSource() {
        for (int s = 0; s < kShares; ++s) {
            shares_.push_back({"share" + std::to_string(s), "/srv/share" + std::to_string(s), "", {}});
        }
        for (int u = 0; u < kUsers; ++u) {
            const std::string client = "PC" + std::to_string(10000 + u);
            const std::string account = "user" + std::to_string(u);
            for (auto& share : shares_) {
                auto& files = filesOf_[account][share.path];
                for (int f = 0; f < kFiles; ++f) {
                    files.push_back(share.path + "/" + account + "/file" + std::to_string(f) + ".doc");
                }
                share.connections.push_back({client, account, &files});
            }
        }
    }

    bool IsNT() const override { return true; }
    std::int32_t SharesInit(NetString) override { return kShares; }
    NetString ShareName(std::int32_t i) override { return shares_[Index(i)].name.c_str(); }
    NetString SharePath(std::int32_t i) override { return shares_[Index(i)].path.c_str(); }
    NetString ShareRemark(std::int32_t i) override { return shares_[Index(i)].remark.c_str(); }
    std::uint16_t ShareType(std::int32_t) override { return 0; }
    std::int32_t SharesExit() override { return 0; }
    std::int32_t ConnectionsInit(NetString, NetString share) override {
        share_ = nullptr;
        last_ = nullptr;
        for (const auto& s : shares_) {
            if (share && s.name == share)
                share_ = &s;
        }
        return share_ ? static_cast<std::int32_t>(share_->connections.size()) : -neterr::kShareNotFound;
    }
    NetString ConnectionName(std::int32_t i) override { return share_->connections[Index(i)].client.c_str(); }
    NetString ConnectionUserName(std::int32_t i) override {
        last_ = &share_->connections[Index(i)];
        return last_->account.c_str();
    }
    std::int32_t ConnectionsExit() override { return 0; }
    std::int32_t FilesInit(NetString, NetString user, NetString path) override {
        files_ = nullptr;
        if (user == nullptr || path == nullptr)
            return 0;
        if (last_ != nullptr && std::strcmp(user, last_->account.c_str()) == 0 &&
            std::strcmp(path, share_->path.c_str()) == 0) {
            files_ = last_->files;
        } else if (const auto u = filesOf_.find(user); u != filesOf_.end()) {  // std::less<>: no copy
            if (const auto p = u->second.find(path); p != u->second.end())
                files_ = &p->second;
        }
        return files_ ? static_cast<std::int32_t>(files_->size()) : 0;
    }
    NetString FilePath(std::int32_t i) override { return (*files_)[Index(i)].c_str(); }
    NetString FileUser(std::int32_t) override { return nullptr; }
    NetString FileShare(std::int32_t) override { return nullptr; }
    std::int32_t FilesExit() override { return 0; }
    std::int32_t SessionsInit(NetString) override { return 0; }
    std::int32_t SessionId(std::int32_t) override { return 0; }
    NetString SessionUser(std::int32_t) override { return nullptr; }
    NetString SessionUserName(std::int32_t) override { return nullptr; }
    std::int32_t SessionsExit() override { return 0; }
    std::int32_t KickUser(NetString, NetString, NetString, std::int16_t) override { return 0; }

    // One open file of the first user changes its name (a file closed and another opened), so
    // that every tick has a listing to walk.
    void ChangeOneFile() {
        std::string& path = filesOf_.begin()->second.begin()->second.front();
        path.back() = path.back() == 'c' ? 'x' : 'c';
    }

  private:
    static std::size_t Index(std::int32_t i) { return static_cast<std::size_t>(i); }
    struct Conn {
        std::string client, account;
        const std::vector<std::string>* files;
    };
    struct Share {
        std::string name, path, remark;
        std::vector<Conn> connections;
    };
    std::vector<Share> shares_;
    // account -> share path -> the files that account holds open there
    std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> filesOf_;
    const Share* share_ = nullptr;
    const Conn* last_ = nullptr;  // the connection whose account was read last
    const std::vector<std::string>* files_ = nullptr;
};

// The same population in the scriptable test source, which copies and filters its lists on every
// call and records each call: its own share of the cost is included.
void Populate(FakeNetSource& src) {
    for (int s = 0; s < kShares; ++s)
        src.AddShare("share" + std::to_string(s), "/srv/share" + std::to_string(s));
    for (int u = 0; u < kUsers; ++u) {
        const std::string client = "PC" + std::to_string(10000 + u);
        const std::string account = "user" + std::to_string(u);
        for (int s = 0; s < kShares; ++s) {
            const std::string share = "share" + std::to_string(s);
            src.Connect(share, client, account);
            for (int f = 0; f < kFiles; ++f) {
                src.OpenFile("/srv/" + share + "/" + account + "/file" + std::to_string(f) + ".doc", account,
                             share);
            }
        }
    }
}

double MeasureModel(const char* label, INetSource& source, int runs,
                    const std::function<void()>& betweenTicks) {
    TickHarness h(source);
    h.AddComputer();
    const auto t0 = Clock::now();
    h.Tick();
    const double first = Ms(Clock::now() - t0);
    std::vector<double> times;
    std::vector<std::size_t> allocations;
    const std::uint64_t skipped = h.cycle.SkippedWalks;
    for (int r = 0; r < runs; ++r) {
        if (betweenTicks)
            betweenTicks();
        h.clock.AdvanceSeconds(1);
        const std::size_t a0 = gAllocations.load();
        const auto start = Clock::now();
        h.Tick();
        times.push_back(Ms(Clock::now() - start));
        allocations.push_back(gAllocations.load() - a0);
    }
    const std::uint64_t leftOut = h.cycle.SkippedWalks - skipped;
    std::vector<double> holds;
    for (int r = 0; r < std::max(3, runs / 4); ++r) {
        if (betweenTicks)
            betweenTicks();
        holds.push_back(MainThreadHold(h));
    }
    const double tick = Median(times);
    std::printf(
        "%-26s users %d, open files %d: first tick %.1f ms; later ticks %.3f ms = %.1f ticks/s, "
        "%zu allocations/tick, walks left out %llu of %d; main thread held %.3f ms a tick\n",
        label, h.model.CurrentUserCount(), h.cycle.OpenFileCount, first, tick, tick > 0 ? 1000.0 / tick : 0.0,
        Median(allocations), static_cast<unsigned long long>(leftOut), runs, Median(holds));
    return tick;
}

// ---- part 3: a listing that hangs ---------------------------------------------------------------

// Ten users on one share; the share listing takes `hang` once armed, as a hung tool does.
// The fake comes first so that it is made before the forwarding base that points at it.
struct HangingSourceData {
    FakeNetSource inner;
};
class HangingSource final : private HangingSourceData, public ForwardingSource {
  public:
    explicit HangingSource(std::chrono::milliseconds hang) : ForwardingSource(inner), hang_(hang) {
        inner.AddShare("docs", "/srv/docs");
        for (int u = 0; u < 10; ++u)
            inner.Connect("docs", "PC" + std::to_string(u), "user" + std::to_string(u));
    }
    void Arm() { armed_.store(true); }

    bool IsNT() const override { return true; }
    std::int32_t SharesInit(NetString c) override {
        if (armed_.exchange(false))
            std::this_thread::sleep_for(hang_);
        return ForwardingSource::SharesInit(c);
    }

  private:
    std::chrono::milliseconds hang_;
    std::atomic<bool> armed_{false};
};

// The window's events while the main thread runs `work`: a thread stands in for the event
// source, posting one event every 10 ms to the main thread; what is printed is the longest any
// of them waited to run. Milliseconds.
double LongestEventWait(Dispatcher& dispatch, const std::function<void()>& work,
                        std::chrono::milliseconds span) {
    std::atomic<bool> stop{false};
    std::vector<double> waits;
    std::thread events([&] {
        while (!stop.load()) {
            const auto posted = Clock::now();
            dispatch.Post([posted, &waits] { waits.push_back(Ms(Clock::now() - posted)); });
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto until = Clock::now() + span;
    work();
    dispatch.WaitWhileDraining([&] { return Clock::now() >= until; });
    stop.store(true);
    events.join();
    dispatch.Drain();
    return waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end());
}

void BenchHungListing() {
    constexpr auto kHang = 2000ms;
    std::printf("== a share listing that hangs for %lld ms (as a hung tool does until its time-out)\n",
                static_cast<long long>(kHang.count()));
    HangingSource source(kHang);
    TickHarness h(source);
    h.AddComputer();
    h.Tick();
    source.Arm();
    double start = 0;
    const double withWorkers = LongestEventWait(
        h.dispatcher,
        [&] {
            const auto t0 = Clock::now();
            h.cycle.RefreshTimerTimer();
            start = Ms(Clock::now() - t0);
        },
        kHang + 500ms);
    h.cycle.Settle();
    // The same listing read on the main thread, as a tick that waits for its tools does.
    source.Arm();
    const double onMain = LongestEventWait(
        h.dispatcher,
        [&] {
            FetchListings(source, "", PollRules{true, false});
        },
        kHang + 500ms);
    std::printf("  the tick's call on the main thread:          %10.3f ms\n", start);
    std::printf("  longest wait of the window's events, reads on workers:       %10.1f ms (goal <= 100)\n",
                withWorkers);
    std::printf("  longest wait of the window's events, read on the main thread: %10.1f ms\n", onMain);
    std::printf("  ratio workers / main thread: %.4f\n\n", onMain > 0 ? withWorkers / onMain : 0.0);
}

void BenchModel(const Options& opt, Results& results) {
    // A steady tick takes well under a few milliseconds: a median of a handful of them is the
    // machine's noise (a core's clock coming up, a neighbour's burst), so at least 201 are taken.
    const int ticks = std::max(opt.runs, 201);
    std::printf("== the model's own cost: %d users x %d shares x %d files (medians of %d ticks)\n", kUsers,
                kShares, kFiles, ticks);
    StaticSource fixed;
    results.modelTickMs = MeasureModel("in-memory source:", fixed, ticks, nullptr);
    // The same with one file changing before every tick: the listing is walked each time.
    StaticSource changing;
    MeasureModel("one file changed per tick:", changing, ticks, [&changing] { changing.ChangeOneFile(); });
    FakeNetSource fake;
    Populate(fake);
    // Its call record would grow by every call of every tick.
    MeasureModel("scriptable test source:", fake, std::max(3, opt.runs / 4), [&fake] { fake.calls.clear(); });
    std::printf("\n");
}

void PrintSummary(const Results& r) {
    std::printf("== summary of this run\n");
    if (!r.ratio.empty()) {
        std::printf("%-58s", "tick / one bare smbstatus run, by clients:");
        for (const auto& [clients, ratio] : r.ratio)
            std::printf(" %zu: %.2f", clients, ratio);
        std::printf("   (goal <= 1.15)\n");
        std::printf("%-58s", "main thread held by one tick [ms], by clients:");
        for (const auto& [clients, hold] : r.hold)
            std::printf(" %zu: %.1f", clients, hold);
        std::printf("   (goal <= 100)\n");
    }
    if (r.modelTickMs > 0 && r.bareSmbstatusMs > 0) {
        std::printf("%-58s %.1f %%   (goal <= 2 %%)\n", "model tick 1000 x 3 x 5 / one bare smbstatus run:",
                    100.0 * r.modelTickMs / r.bareSmbstatusMs);
    }
    if (r.sourceToolMs > 0) {
        std::printf(
            "%-58s %.2f   (the tool a script printing canned JSON)\n",
            "1000 x 3 x 5 through the Samba source / a script's run:", r.sourceTickMs / r.sourceToolMs);
    }
    if (r.realToolMs > 0) {
        char label[96];
        std::snprintf(label, sizeof label,
                      "%d x 3 x 5 on a real smbd, tick / one bare smbstatus:", r.realClients);
        std::printf("%-58s %.2f   (goal <= 1.15)\n", label, r.realTickMs / r.realToolMs);
    }
}

int Main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            opt.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--model-only") {
            opt.samba = false;
            opt.hung = false;
            opt.real = false;
        } else if (a == "--samba-only") {
            opt.model = false;
            opt.hung = false;
        } else if (a == "--hung-only") {
            opt.model = false;
            opt.samba = false;
            opt.real = false;
        } else if (a == "--real-only") {
            opt.model = false;
            opt.hung = false;
            opt.samba = false;
        } else if (a == "--tool-table") {
            opt.toolTable = true;
        } else if (a == "--real-clients" && i + 1 < argc) {
            opt.realClients = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf(
                "usage: %s [--runs N] [--model-only | --samba-only | --hung-only | --real-only] "
                "[--real-clients N] [--tool-table]\n",
                argv[0]);
            return 2;
        }
    }
#ifndef __OPTIMIZE__
    std::printf("note: built without optimisation; use a Release build for numbers to compare\n\n");
#endif
    Results results;
    if (opt.model) {
        BenchModel(opt, results);
        BenchSourceCost(opt, results);
    }
    if (opt.hung)
        BenchHungListing();
    if (opt.samba)
        BenchSamba(opt, results);
    if (opt.real) {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        BenchSourceOnRealSamba(opt, n > 0 ? std::string(self, static_cast<std::size_t>(n)) : argv[0],
                               results);
    }
    PrintSummary(results);
    return 0;
}

}  // namespace
}  // namespace vantry::test

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hold-clients") == 0)
        return vantry::bench::HoldClients(argc, argv);
    return vantry::test::Main(argc, argv);
}
