// The cost of one refresh tick.
//
// 1. Over the real Samba source, against a private smbd with 1, 10 and 50 clients: a tick next to
//    one bare `smbstatus --json --resolve-uids`, both measured in this run; the ratio shows what
//    the program adds to the tool it has to run anyway.
// 2. The model's own cost: 1000 users x 3 shares x 5 files from an in-memory source, as ticks per
//    second and heap allocations per tick.
// 3. A listing that hangs (as a hung smbstatus does until its time-out): how long the main thread
//    is held by the tick, and the longest the window's events wait meanwhile, next to the same
//    listing read on the main thread, measured in the same run.
// Parts 1 and 2 also print the main thread's hold per tick: starting the reads plus running the
// rules on what they read (the reads themselves run on workers).
//
// Part 1 needs root and a network namespace: scripts/netns-run build/bin/bench_tick
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "netinfo/ListingSnapshot.h"
#include "platform/NetSource.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "support/FakeNetSource.h"
#include "support/FakeView.h"
#include "support/PrivateSamba.h"
#include "support/SmbClient.h"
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

// ---- part 1: the real source -----------------------------------------------------------------

struct Options {
    int runs = 21;
    bool samba = true;
    bool model = true;
    bool hung = true;
};

// Clients on docs (alternately alice and bob) spread over the namespace's eight addresses, each
// holding a file of its own open.
bool AddClients(PrivateSamba& samba, std::vector<std::unique_ptr<SmbClient>>& clients, std::size_t total) {
    const std::size_t first = clients.size();
    for (std::size_t i = first; i < total; ++i) {
        if (!samba.WriteFile("docs", "file" + std::to_string(i) + ".txt", "x\n"))
            return false;
        const SambaAccount& who = i % 2 ? kBob : kAlice;
        clients.push_back(std::make_unique<SmbClient>(samba, "127.0.0." + std::to_string(2 + i % 8), "docs",
                                                      who.name, who.password));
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
    return samba.WaitForConnectionCount(total, 20s);
}

void BenchSamba(const Options& opt) {
    std::printf("== refresh tick over the Samba source vs. one bare smbstatus run\n");
    std::string why;
    if (!PrivateSamba::CanRun(&why)) {
        std::printf("skipped: %s\n\n", why.c_str());
        return;
    }
    PrivateSamba samba;
    if (!samba.Start(&why)) {
        std::printf("skipped: the private smbd did not start: %s\n\n", why.c_str());
        return;
    }
    PosixProcessRunner runner;
    const std::vector<std::string> bare = {"smbstatus", "-s", samba.ConfPath(), "--json", "--resolve-uids"};
    std::vector<std::unique_ptr<SmbClient>> clients;
    std::printf("%8s %8s %12s %14s %8s %10s %s\n", "clients", "users", "tick [ms]", "smbstatus [ms]", "ratio",
                "main [ms]", "(medians of runs; target ratio <= 1.15, main thread <= 100 ms)");
    for (const std::size_t count : {1u, 10u, 50u}) {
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
        for (int r = 0; r < opt.runs; ++r) {
            // Alternate the order so that drift in the machine's load hits both alike.
            for (int k = 0; k < 2; ++k) {
                if ((r + k) % 2 == 0) {
                    const auto t0 = Clock::now();
                    h.Tick();
                    ticks.push_back(Ms(Clock::now() - t0));
                } else {
                    const auto t0 = Clock::now();
                    const ProcessResult res = runner.Run(bare, 10s);
                    tools.push_back(Ms(Clock::now() - t0));
                    if (!res.Ok())
                        std::printf("smbstatus failed: %s\n", res.err.c_str());
                }
            }
        }
        std::vector<double> holds;
        for (int r = 0; r < opt.runs; ++r)
            holds.push_back(MainThreadHold(h));
        const double tick = Median(ticks), tool = Median(tools);
        std::printf("%8zu %8d %12.2f %14.2f %8.3f %10.2f\n", count, h.model.CurrentUserCount(), tick, tool,
                    tool > 0 ? tick / tool : 0.0, Median(holds));
        for (const auto& line : log.lines)
            std::printf("  log: %s\n", line.c_str());
        if (h.app.terminated)
            std::printf("  the tick ended the program: %s\n", h.box.Texts().back().c_str());
    }
    std::printf("\n");
}

// ---- part 2: the model's own cost --------------------------------------------------------------

constexpr int kUsers = 1000, kShares = 3, kFiles = 5;

// Hands out prepared listings without allocating, so that what is counted is the model's.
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
                share.connections.push_back({client, account});
                auto& files = filesOf_[account][share.path];
                for (int f = 0; f < kFiles; ++f) {
                    files.push_back(share.path + "/" + account + "/file" + std::to_string(f) + ".doc");
                }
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
        conn_ = nullptr;
        for (const auto& s : shares_) {
            if (share && s.name == share)
                conn_ = &s.connections;
        }
        return conn_ ? static_cast<std::int32_t>(conn_->size()) : -neterr::kShareNotFound;
    }
    NetString ConnectionName(std::int32_t i) override { return (*conn_)[Index(i)].client.c_str(); }
    NetString ConnectionUserName(std::int32_t i) override { return (*conn_)[Index(i)].account.c_str(); }
    std::int32_t ConnectionsExit() override { return 0; }
    std::int32_t FilesInit(NetString, NetString user, NetString path) override {
        files_ = nullptr;
        if (user == nullptr || path == nullptr)
            return 0;
        const auto u = filesOf_.find(user);  // std::less<>: found by the C string, no copy
        if (u == filesOf_.end())
            return 0;
        const auto p = u->second.find(path);
        if (p == u->second.end())
            return 0;
        files_ = &p->second;
        return static_cast<std::int32_t>(files_->size());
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

  private:
    static std::size_t Index(std::int32_t i) { return static_cast<std::size_t>(i); }
    struct Conn {
        std::string client, account;
    };
    struct Share {
        std::string name, path, remark;
        std::vector<Conn> connections;
    };
    std::vector<Share> shares_;
    // account -> share path -> the files that account holds open there
    std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> filesOf_;
    const std::vector<Conn>* conn_ = nullptr;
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

void MeasureModel(const char* label, INetSource& source, int runs,
                  const std::function<void()>& betweenTicks) {
    TickHarness h(source);
    h.AddComputer();
    const auto t0 = Clock::now();
    h.Tick();
    const double first = Ms(Clock::now() - t0);
    std::vector<double> times;
    std::vector<std::size_t> allocations;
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
    std::vector<double> holds;
    for (int r = 0; r < std::max(3, runs / 4); ++r) {
        if (betweenTicks)
            betweenTicks();
        holds.push_back(MainThreadHold(h));
    }
    const double tick = Median(times);
    std::printf(
        "%-26s users %d, open files %d: first tick %.1f ms; steady tick %.3f ms = %.1f ticks/s, "
        "%zu allocations/tick; main thread held %.3f ms a tick\n",
        label, h.model.CurrentUserCount(), h.cycle.OpenFileCount, first, tick, tick > 0 ? 1000.0 / tick : 0.0,
        Median(allocations), Median(holds));
}

// ---- part 3: a listing that hangs ---------------------------------------------------------------

// Ten users on one share; the share listing takes `hang` once armed, as a hung tool does.
class HangingSource final : public INetSource {
  public:
    explicit HangingSource(std::chrono::milliseconds hang) : hang_(hang) {
        inner_.AddShare("docs", "/srv/docs");
        for (int u = 0; u < 10; ++u)
            inner_.Connect("docs", "PC" + std::to_string(u), "user" + std::to_string(u));
    }
    void Arm() { armed_.store(true); }

    bool IsNT() const override { return true; }
    std::int32_t SharesInit(NetString c) override {
        if (armed_.exchange(false))
            std::this_thread::sleep_for(hang_);
        return inner_.SharesInit(c);
    }
    NetString ShareName(std::int32_t i) override { return inner_.ShareName(i); }
    NetString SharePath(std::int32_t i) override { return inner_.SharePath(i); }
    NetString ShareRemark(std::int32_t i) override { return inner_.ShareRemark(i); }
    std::uint16_t ShareType(std::int32_t i) override { return inner_.ShareType(i); }
    std::int32_t SharesExit() override { return inner_.SharesExit(); }
    std::int32_t ConnectionsInit(NetString c, NetString s) override { return inner_.ConnectionsInit(c, s); }
    NetString ConnectionName(std::int32_t i) override { return inner_.ConnectionName(i); }
    NetString ConnectionUserName(std::int32_t i) override { return inner_.ConnectionUserName(i); }
    std::int32_t ConnectionsExit() override { return inner_.ConnectionsExit(); }
    std::int32_t FilesInit(NetString c, NetString u, NetString p) override {
        return inner_.FilesInit(c, u, p);
    }
    NetString FilePath(std::int32_t i) override { return inner_.FilePath(i); }
    NetString FileUser(std::int32_t i) override { return inner_.FileUser(i); }
    NetString FileShare(std::int32_t i) override { return inner_.FileShare(i); }
    std::int32_t FilesExit() override { return inner_.FilesExit(); }
    std::int32_t SessionsInit(NetString c) override { return inner_.SessionsInit(c); }
    std::int32_t SessionId(std::int32_t i) override { return inner_.SessionId(i); }
    NetString SessionUser(std::int32_t i) override { return inner_.SessionUser(i); }
    NetString SessionUserName(std::int32_t i) override { return inner_.SessionUserName(i); }
    std::int32_t SessionsExit() override { return inner_.SessionsExit(); }
    std::int32_t KickUser(NetString c, NetString cl, NetString u, std::int16_t k) override {
        return inner_.KickUser(c, cl, u, k);
    }

  private:
    FakeNetSource inner_;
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

void BenchModel(const Options& opt) {
    std::printf("== the model's own cost: %d users x %d shares x %d files (medians of %d ticks)\n", kUsers,
                kShares, kFiles, opt.runs);
    StaticSource fixed;
    MeasureModel("in-memory source:", fixed, opt.runs, nullptr);
    FakeNetSource fake;
    Populate(fake);
    // Its call record would grow by every call of every tick.
    MeasureModel("scriptable test source:", fake, std::max(3, opt.runs / 4), [&fake] { fake.calls.clear(); });
    std::printf("\n");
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
        } else if (a == "--samba-only") {
            opt.model = false;
            opt.hung = false;
        } else if (a == "--hung-only") {
            opt.model = false;
            opt.samba = false;
        } else {
            std::printf("usage: %s [--runs N] [--model-only | --samba-only | --hung-only]\n", argv[0]);
            return 2;
        }
    }
#ifndef __OPTIMIZE__
    std::printf("note: built without optimisation; use a Release build for numbers to compare\n\n");
#endif
    if (opt.model)
        BenchModel(opt);
    if (opt.hung)
        BenchHungListing();
    if (opt.samba)
        BenchSamba(opt);
    return 0;
}

}  // namespace
}  // namespace vantry::test

int main(int argc, char** argv) {
    return vantry::test::Main(argc, argv);
}
