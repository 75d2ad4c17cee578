/*
 * Runs the refresh as rounds. StartRound gives the buffers of the idle online computers to lanes,
 * whose threads fill them and post them back; LaneDone stores them in the slots, and Apply runs
 * Tick on the main thread. Tick works by mark and sweep: the marks are cleared, PollComputer marks
 * what the listing still holds and creates what is new, and EndUnseenUsers ends the rest. Slots
 * carry the buffers and the outcome of the last walk from one round to the next. Slots, lanes,
 * counters and trees are main thread state; a worker works on copied jobs and buffers moved to it.
 */
#include "netinfo/RefreshCycle.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "Version.h"
#include "core/Alerts.h"
#include "core/Diagnostic.h"
#include "core/MainView.h"
#include "core/Server.h"
#include "core/Worker.h"
#include "netinfo/AgentConnection.h"
#include "netinfo/AgentSource.h"
#include "netinfo/ServerOnline.h"
#include "netinfo/ServerQuery.h"
#include "platform/AgentStream.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/NetString.h"
#include "platform/SecurityLog.h"

namespace vantry {

namespace {

// Clears the flag on every way out of the scope. It writes false rather than the former value, so
// scopes on one flag must not be nested.
class BusyScope {
  public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    bool& flag_;
};

constexpr std::uint16_t kPrintQueue = 1;

}  // namespace

// The computers one thread reads in a row. The round number tells LaneDone whether the waiting
// tick counts on this lane; worker stays null for the direct lane, which runs on directThread_.
struct RefreshCycle::Lane {
    std::vector<Job> jobs;
    int round = 0;
    bool direct = false;
    std::unique_ptr<Worker> worker;
};

namespace {

// Set while the rules run on what was read from a computer: its operations answer from it.
class ListingScope {
  public:
    // The server borrows the listing by pointer, so the listing must be declared before this scope
    // and die after it.
    ListingScope(TServer& server, INetSource& listing) : server_(server) { server_.Listing = &listing; }
    ~ListingScope() { server_.Listing = nullptr; }
    ListingScope(const ListingScope&) = delete;
    ListingScope& operator=(const ListingScope&) = delete;

  private:
    TServer& server_;
};

// The longest the main thread waits for a read before it lets the window's events through.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

}  // namespace

RefreshCycle::RefreshCycle(ConnectionModel& model, InfoPanels& panels, TickEnv env,
                           const TickSettings& settings, AddressWorkerFactory* workers)
    : model_(model),
      panels_(panels),
      env_(env),
      settings_(settings),
      workers_(workers),
      self_(std::make_shared<RefreshCycle*>(this)) {
    // The hook captures this, so the destructor has to clear it before the cycle goes away.
    model_.Context.BeforeLiveUse = [this](const TServer& server) { WaitForReads(server); };
    // On failure this is -1, which Stop and the destructor test for before they use it.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    model_.Context.StopFd = stopFd_;
}

// The order matters. Stop makes running reads give up; dropping self_ turns their posts into
// no-ops, so LaneDone cannot erase from lanes_ while the loop below walks it. Only after the
// threads have ended are the streams detached and the descriptor closed.
RefreshCycle::~RefreshCycle() {
    Stop();
    self_.reset();
    model_.Context.BeforeLiveUse = {};
    for (auto& lane : lanes_) {
        if (lane->worker)
            lane->worker->WaitFor(env_.Dispatch);
    }
    if (directThread_) {
        directThread_->WaitFor(env_.Dispatch);
        directThread_.reset();
    }
    // The streams outlive the cycle (the model owns them): they stop watching it first.
    model_.Context.StopFd = -1;
    ForEachNode(model_.ServerList, [](ServerNodeT& node) {
        if (node.Server) {
            if (auto* stream = dynamic_cast<TSocketAgentStream*>(node.Server->AgentStream.get()))
                stream->SetStopFd(-1);
        }
    });
    // Closed last: the system may give the same number to another file, which a stream still
    // watching it would then take for the stop signal.
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

TimeStamp RefreshCycle::Now() {
    return env_.Clock.Now();
}

void RefreshCycle::RefreshTimerTimer() {
    if (busy_ || stopped_)
        return;
    // The next tick is due: what was read is applied, a computer still being read stands.
    if (pending_)
        Apply();
    // Asked again because the rules applied just above may have ended in DiagnosticStop, and a
    // stopped cycle starts no new reads.
    if (busy_ || stopped_)
        return;
    StartRound();
    NotifyIdle();
}

// With pending_ cleared, a lane that finishes later applies nothing. running_ is left alone, so
// Fetching stays true until those lanes have reported back.
void RefreshCycle::Stop() {
    stopped_ = true;
    pending_ = false;
    // Readable from now on: the reads still running give up their agent exchanges.
    if (stopFd_ >= 0) {
        // An eventfd takes an eight-byte integer. Nothing here reads it back, so the descriptor
        // stays readable, and calling Stop twice does no harm.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
}

// The result asks Fetching once more instead of looking at the clock, so work that finishes just
// as the limit runs out still counts as settled.
bool RefreshCycle::Settle(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    env_.Dispatch.WaitWhileDraining([&] { return !Fetching() || std::chrono::steady_clock::now() >= until; });
    return !Fetching();
}

// Computers read directly share one source, so a direct lane counts even when this computer is not
// among its jobs. A lane leaves lanes_ in LaneDone, so a read counts as running until its post has
// been handled.
bool RefreshCycle::Reading(const TServer& server) const {
    const bool direct =
        !server.ViaAgent && server.Context != nullptr && server.Context->LocalNetAdapter != nullptr;
    for (const auto& lane : lanes_) {
        if (direct && lane->direct)
            return true;
        for (const Job& job : lane->jobs) {
            if (job.server == &server)
                return true;
        }
    }
    return false;
}

void RefreshCycle::WaitForReads(const TServer& server) {
    if (!Reading(server))
        return;
    // A counter rather than a flag, because the events let through below may lead to another live
    // use that waits in here too. LaneDone still stores its snapshots meanwhile; Resume just does
    // not apply them.
    ++holdApply_;
    while (Reading(server)) {
        const auto until = std::chrono::steady_clock::now() + kWaitSlice;
        env_.Dispatch.WaitWhileDraining(
            [&] { return !Reading(server) || std::chrono::steady_clock::now() >= until; });
        // Called between slices and only while the read still runs, so a read that ends within the
        // first 20 ms lets no window events in.
        if (Reading(server) && model_.Context.PendingEvents)
            model_.Context.PendingEvents();
    }
    --holdApply_;
}

// Collects the jobs of all lanes first and starts the threads afterwards. Computers whose slot is
// not Idle are passed over, so a slow one has at most one read under way however many rounds go
// by.
void RefreshCycle::StartRound() {
    // Lanes of earlier rounds may still be running. If one from round 4 ends while round 5 waits
    // for two lanes, its number differs and roundLanes_ stays 2.
    ++round_;
    pending_ = true;
    roundLanes_ = 0;
    // Forget what was read from computers that are gone.
    std::unordered_map<const ServerNodeT*, Slot> kept;
    ForEachNode(model_.ServerList, [&](ServerNodeT& node) {
        if (auto it = slots_.find(&node); it != slots_.end())
            kept.emplace(&node, std::move(it->second));
    });
    // A slot can be dropped while its computer is being read: LaneDone then finds no slot and
    // discards the snapshot, and the job's shared pointer keeps the applied listing alive until
    // the read is over.
    slots_ = std::move(kept);

    const PollRules rules{model_.Context.IsNT(), settings_.LogIPC};
    std::unique_ptr<Lane> direct;
    std::vector<std::unique_ptr<Lane>> lanes;
    // What each computer was read into last time, handed to its lane to be read into again.
    std::vector<ListingSnapshot> directSpares;
    std::vector<std::vector<ListingSnapshot>> laneSpares;
    ForEachNode(model_.ServerList, [&](ServerNodeT& node) {
        if (!node.Online || !node.Server)
            return;
        Slot& slot = slots_[&node];
        if (slot.state != Slot::State::Idle)
            return;  // still being read, or read and waiting to be applied
        TServer& s = *node.Server;
        INetSource* source = s.Context != nullptr ? s.Context->LocalNetAdapter : nullptr;
        // The job takes copies of the name, the rules and FirstPoll as they are now, since the
        // main thread may change them during the read. ApplyListing compares these rules with
        // those in force when the listing is applied.
        Job job{&node, &s, s.Name, nullptr, nullptr, false, rules, FirstPoll, slot.applied};
        auto lane = std::make_unique<Lane>();
        lane->round = round_;
        if (!s.ViaAgent && source != nullptr) {
            job.direct = source;
            if (!direct) {
                direct = std::move(lane);
                direct->round = round_;
                direct->direct = true;
            }
            direct->jobs.push_back(std::move(job));
            // Pushed together with the job: entry i of the spares is the buffer for entry i of the
            // jobs, and the read loop relies on that.
            directSpares.push_back(std::move(slot.snapshot));
        } else {
            if (s.ViaAgent)
                job.open = EnsureAgentConnection(node, env_.Dispatch, false);
            // A computer not set to use its agent also lands here when no direct source is
            // installed; it gets a null stream.
            job.stream = s.ViaAgent ? s.AgentStream.get() : nullptr;
            lane->jobs.push_back(std::move(job));
            lanes.push_back(std::move(lane));
            laneSpares.emplace_back().push_back(std::move(slot.snapshot));
        }
        slot.state = Slot::State::Reading;
    });
    // Both vectors get their new entry at the front, so that lanes[l] and laneSpares[l] still
    // belong together.
    if (direct) {
        lanes.insert(lanes.begin(), std::move(direct));
        laneSpares.insert(laneSpares.begin(), std::move(directSpares));
    }

    for (std::size_t l = 0; l < lanes.size(); ++l) {
        auto& lane = lanes[l];
        Lane* raw = lane.get();
        // The jobs are copied into the closure so that the thread does not depend on the lane,
        // which LaneDone destroys. The raw pointer only serves to find the lane again; the worker
        // does not follow it.
        std::function<void()> read = [jobs = raw->jobs, raw, read = std::move(laneSpares[l]),
                                      weak = std::weak_ptr<RefreshCycle*>(self_),
                                      &dispatch = env_.Dispatch]() mutable {
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                const Job& job = jobs[i];
                // Opened here on the lane's thread, so that a computer slow to answer holds up its
                // own lane and not the main thread.
                if (job.open && job.stream != nullptr)
                    job.stream->Reopen();
                AgentSource agent(job.stream);
                AgentSource nowhere(nullptr);
                INetSource& source = job.direct != nullptr ? *job.direct : agent;
                FetchListings(source, job.name, job.rules, read[i], job.direct ? &nowhere : &agent,
                              job.applied.get());
                // The buffer is recycled and may hold the flag of an earlier read, so this read's
                // value is written in any case.
                read[i].firstPoll = job.firstPoll;
            }
            // One post hands over the whole lane. Computers read directly therefore become Ready
            // together, after the last of them has been read.
            dispatch.Post([weak, raw, read = std::move(read)]() mutable {
                if (auto self = weak.lock())
                    (*self)->LaneDone(raw, std::move(read));
            });
        };
        // Both counters go up, but for different questions: running_ covers lanes of all rounds
        // and feeds Fetching, while roundLanes_ covers this round and decides when its tick can be
        // applied.
        ++running_;
        ++roundLanes_;
        lanes_.push_back(std::move(lane));
        // The direct source is read every tick: on a thread that stays. An agent's lane has a
        // thread of its own for as long as it reads.
        if (raw->direct) {
            if (!directThread_)
                directThread_ = std::make_unique<TaskThread>();
            directThread_->Run(std::move(read));
        } else {
            raw->worker = std::make_unique<Worker>([read = std::move(read)](Worker&) mutable { read(); });
            raw->worker->Start();
        }
    }
    // No computer is to be read, so no LaneDone will come to finish the round. The tick still has
    // to run: users of computers now offline must end and the counts must be brought up to date.
    if (roundLanes_ == 0)
        Apply();
}

// Runs on the main thread from the lane's post. It stores the snapshots and settles the counters
// before it joins the thread, and calls Resume last, when the state is consistent again.
void RefreshCycle::LaneDone(Lane* lane, std::vector<ListingSnapshot> snapshots) {
    for (std::size_t i = 0; i < lane->jobs.size() && i < snapshots.size(); ++i) {
        auto it = slots_.find(lane->jobs[i].node);
        if (it == slots_.end())
            continue;
        // After Stop nothing will be applied, so the buffer is dropped and the slot does not stay
        // Ready for a tick that is not coming.
        it->second.state = stopped_ ? Slot::State::Idle : Slot::State::Ready;
        it->second.snapshot = stopped_ ? ListingSnapshot{} : std::move(snapshots[i]);
    }
    --running_;
    if (pending_ && lane->round == round_)
        --roundLanes_;
    // Taken out of lanes_ before it is destroyed, so the list no longer shows the lane when its
    // worker is joined.
    std::unique_ptr<Lane> finished;
    for (auto it = lanes_.begin(); it != lanes_.end(); ++it) {
        if (it->get() == lane) {
            finished = std::move(*it);
            lanes_.erase(it);
            break;
        }
    }
    // Its body has handed this over and only returns now: joined without running anything else
    // (the direct lane's thread stays, and its body touches nothing of the lane any more).
    finished.reset();
    Resume();
}

// If one of the conditions fails, pending_ stays set, and a later call or the next timer tick
// takes the round up.
void RefreshCycle::Resume() {
    if (pending_ && roundLanes_ == 0 && !busy_ && holdApply_ == 0 && (!MayApply || MayApply()))
        Apply();
    NotifyIdle();
}

void RefreshCycle::Apply() {
    if (!pending_)
        return;
    // Cleared before the rules run: a lane reported while they wait on something then finds no
    // tick to apply a second time.
    pending_ = false;
    {
        BusyScope busy(busy_);
        // The guard sits inside the busy scope, so busy_ is still set while DiagnosticStop shows
        // its box. Applied, below, runs after the flag has been cleared.
        RunGuarded([this] { Tick(); });
    }
    if (!stopped_ && Applied)
        Applied();
}

void RefreshCycle::NotifyIdle() {
    if (Idle && !busy_ && !Fetching() && holdApply_ == 0)
        Idle();
}

void RefreshCycle::RunGuarded(const std::function<void()>& handler) {
    // Only DiagnosticFailure is caught; other exceptions pass through to the caller.
    try {
        handler();
    } catch (const DiagnosticFailure& failure) {
        DiagnosticStop(failure.what());
    }
}

void RefreshCycle::DiagnosticStop(const std::string& text) {
    // Stop comes before the box, since ticks coming due while the box is open must already find
    // the cycle stopped.
    Stop();
    env_.App.StopRefreshTimer();
    env_.Box.Show(BoxKind::Error, text);
    env_.App.Terminate();
}

void RefreshCycle::Tick() {
    // Counted anew in every tick. A computer adds the files of its walk, the number remembered
    // from its last walk, or, when it is kept as it was, the files it is known to have.
    OpenFileCount = 0;
    const PollRules rules{model_.Context.IsNT(), settings_.LogIPC};
    ForEachNode(model_.ServerList, [&](ServerNodeT& node) {
        auto slot = slots_.find(&node);
        const bool read = slot != slots_.end() && slot->second.state == Slot::State::Ready;
        if (read)
            slot->second.state = Slot::State::Idle;  // its snapshot stays to be read into next time
        // A computer that went offline after its read fails this test: its snapshot is ignored and
        // its users end below like those of any offline computer.
        if (node.Online && read) {
            ApplyListing(node, slot->second, rules);
            return;
        }
        // The marks have to be cleared even for a computer that is kept, because KeepAsItWas
        // counts just the files not marked seen. With everything marked again, the sweep below
        // finds nothing to end; for an offline computer it ends everything.
        MarkAllUnseen(node);
        if (node.Online)
            KeepAsItWas(node);  // still being read
        EndUnseenUsers(node, false);
    });
    // Runs before the panels and counts are refreshed, so that what the rules end is already gone
    // from them in this tick.
    if (ApplyDisconnectRules)
        ApplyDisconnectRules();
    RefreshPanels();
    UpdateCounts();
    // Read by StartRound for the next round's jobs. A first-round read that is applied late still
    // carries its own copy, which is true.
    FirstPoll = false;
}

namespace {

// Points the walk's notes of active users somewhere for as long as it runs.
class ActiveScope {
  public:
    ActiveScope(std::vector<TUser*>*& where, std::vector<TUser*>& to) : where_(where) {
        // Clearing keeps the vector's capacity, so a repeated walk needs no new allocation as long
        // as the number of users does not grow.
        to.clear();
        where_ = &to;
    }
    ~ActiveScope() { where_ = nullptr; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

  private:
    std::vector<TUser*>*& where_;
};

}  // namespace

// Takes one of two paths: a listing known to change nothing is accounted for from slot.steady, any
// other is walked in full. After a walk it decides whether the next one may take the short path.
void RefreshCycle::ApplyListing(ServerNodeT& node, Slot& slot, const PollRules& rules) {
    Steady& steady = slot.steady;
    // A read that found the listing the model last took holds nothing of its own.
    const bool unchanged = slot.snapshot.unchanged;
    const ListingSnapshot& snapshot = unchanged ? *slot.applied : slot.snapshot;
    // The listing the last walk found, with nothing changed since that walk and that walk
    // changing nothing itself: walking it again would see every entry, make and end nothing, and
    // count the same files. Only what depends on the time is done.
    if (unchanged && steady.valid && steady.changes == model_.Changes() && snapshot.rules == rules) {
        OpenFileCount += steady.files;
        const TimeStamp now = Now();
        // The pointers still hold: ending a user raises the model's change count, and the test
        // above would then have sent this listing to the full walk.
        for (TUser* user : steady.active)
            user->LastActivity = now;
        NotePoll(node, false);
        ++SkippedWalks;
        return;
    }

    // Reset before the walk, so a walk that fails or throws leaves no old result to be used next
    // time.
    steady.valid = false;
    const std::uint64_t changes = model_.Changes();
    const std::int32_t files = OpenFileCount;
    // Remembered because PollComputer may switch the computer to its agent, and a walk that did so
    // must not be skipped next time.
    const bool viaAgent = node.Server->ViaAgent;
    MarkAllUnseen(node);
    {
        // The order of these three is needed: they are destroyed in reverse, so the server lets go
        // of the listing before the listing itself dies.
        SnapshotSource listing(snapshot, rules.NT);
        ListingScope scope(*node.Server, listing);
        ActiveScope active(active_, steady.active);
        pollFirst_ = slot.snapshot.firstPoll;  // this read's, whichever listing stands for it
        retry_ = false;
        PollComputer(node);
        if (retry_)
            KeepAsItWas(node);
        NotePoll(node, retry_);
    }
    EndUnseenUsers(node, false);
    // Checked after EndUnseenUsers, so that an ending counts as a change just like an arrival. A
    // retry, a computer gone offline or a switch of rules also rules out the short path.
    if (!retry_ && node.Online && node.Server->ViaAgent == viaAgent && !snapshot.movedToAgent &&
        snapshot.rules == rules && model_.Changes() == changes) {
        steady.valid = true;
        steady.changes = changes;
        // Only this computer's share of the running total: with 7 files counted before the walk
        // and 12 after it, 5 is kept and added when the walk is next skipped.
        steady.files = OpenFileCount - files;
    }
    // What was walked is what the next read compares with; the older buffer is read into next.
    if (!unchanged)
        std::swap(slot.snapshot, *slot.applied);
}

// Goes through shares, then the connections of each share, then files. The Init calls return a
// count or a negated error code, and an Exit call follows where Init succeeded. Errors either set
// retry_, take the computer offline, leave the list empty, or throw and so end the program through
// RunGuarded.
void RefreshCycle::PollComputer(ServerNodeT& node) {
    TServer& s = *node.Server;
    const NetString computer = ToNetString(s.Name);
    const std::int32_t n = SharesInit(s, computer);
    if (n < 0) {
        switch (-n) {
            case neterr::kRetry:
                retry_ = true;
                break;
            case neterr::kAccessDenied:
            case neterr::kBadNetPath:
            case neterr::kNetAccessDenied:
            case neterr::kInvalidComputer:
                SetServerOnline(node, false, env_.Box);
                break;
            // The computer stays online but no share is walked, so its users remain unmarked and
            // are ended after the walk.
            case neterr::kServiceNotStarted:
            case neterr::kSystemNetError:
                break;
            // Takes effect with the next round, when StartRound sees ViaAgent and sets up the
            // agent connection instead of using the direct source.
            case neterr::kInvalidLevel:
                s.ViaAgent = true;
                break;
            default:
                throw DiagnosticFailure("Debug: SharesInit " + std::to_string(n));
        }
    }
    // The texts go into buffers the cycle keeps, so a steady tick allocates nothing for them.
    std::string& shareName = text_.shareName;
    std::string& sharePath = text_.sharePath;
    std::string& key = text_.key;
    std::string& account = text_.account;
    for (std::int32_t i = 0; i < n && !retry_; ++i) {
        ShareName(s, i, shareName);
        SharePath(s, i, sharePath);
        const std::uint16_t type = ShareType(s, i);
        if (shareName == "IPC$" && !settings_.LogIPC)
            continue;

        const std::int32_t c = ConnectionsInit(s, computer, ToNetString(shareName));
        if (c == -neterr::kAccessDenied) {
            SetServerOnline(node, false, env_.Box);
        } else if (c == -neterr::kRetry) {
            // Stops all the loops below. What has been marked or created so far stays, and
            // KeepAsItWas marks the remainder.
            retry_ = true;
        } else if (c < 0 && c != -neterr::kShareNotFound) {
            // A share not found is treated as one without connections.
            throw DiagnosticFailure("Debug: ConnectionsInit " + std::to_string(c));
        }
        for (std::int32_t j = 0; j < c && !retry_; ++j) {
            ConnectionName(s, j, key);
            // The buffer is reused and still holds the account of the connection before.
            account.clear();
            if (model_.Context.IsNT()) {
                ConnectionUserName(s, j, account);
            } else {
                ResolveConnectionUser(model_.ServerList, computer, key, account);
            }
            // Connections are merged by key. If one client appears on shares A and B, the first
            // entry creates the user together with A, the second finds the user and adds B, and a
            // further entry for B only marks it seen.
            UserNodeT* user = FindUserNode(node.Users, key);
            ShareNodeT* share = nullptr;
            if (user == nullptr) {
                user = &NewUser(node, key, account, shareName, type);
                // NewUser adds exactly one share to a fresh record, so the head of the list is the
                // share of this connection.
                share = user->Shares.get();
            } else {
                user->Seen = true;
                share = FindShareNode(user->Shares, shareName);
                if (share != nullptr) {
                    share->Seen = true;
                } else {
                    // Reaching a new share counts as activity; a share that is merely still
                    // connected does not.
                    user->User->LastActivity = Now();
                    share = &NewShare(*user, shareName, type);
                }
            }
            // Set for known shares as well, so that a share whose path changed shows the new
            // folder.
            if (share->Share != nullptr)
                share->Share->Folder = sharePath;
            if (model_.Context.IsNT() && !sharePath.empty())
                PollConnectionFiles(s, *user, *share, account, sharePath);
        }
        // Needed after a retry in the loop too, as the connection list was opened then. After a
        // failed Init there is nothing to close.
        if (c >= 0 && ConnectionsExit(s) == -1)
            throw DiagnosticFailure("Debug: ConnectionsExit");
    }
    if (n >= 0 && SharesExit(s) == -1)
        throw DiagnosticFailure("Debug: SharesExit");
    // Done once per computer, after all users and shares are in place, because each file is
    // matched to them by name.
    if (!model_.Context.IsNT() && !retry_)
        PollComputerFiles(node);
}

// Expects the marks to have been cleared first. With 4 known files of which the broken walk marked
// 1, this adds the other 3, and the total is 4 again.
void RefreshCycle::KeepAsItWas(ServerNodeT& node) {
    ForEachNode(node.Users, [this](UserNodeT& u) {
        u.Seen = true;
        ForEachNode(u.Shares, [this](ShareNodeT& s) {
            s.Seen = true;
            ForEachNode(s.Files, [this](FileNodeT& f) {
                // The files the failed listing still read were counted already.
                if (!f.Seen)
                    ++OpenFileCount;
                f.Seen = true;
            });
        });
    });
}

void RefreshCycle::NotePoll(ServerNodeT& node, bool skipped) {
    const std::string which = node.Name.empty() ? std::string("this computer") : node.Name;
    if (skipped) {
        // The counter goes up with or without a log, and only the first failure in a row is
        // written. Three failed refreshes give one line, and the next good one reports "after 3
        // skipped refreshes".
        if (node.SkippedPolls++ == 0 && Log) {
            const std::string why = LastProblem(*node.Server);
            Log->Line("Cannot read the connections of " + which + (why.empty() ? "" : " (" + why + ")") +
                      "; they are kept as they were until it works again.");
        }
        return;
    }
    if (node.SkippedPolls > 0 && Log) {
        Log->Line("The connections of " + which + " can be read again (after " +
                  std::to_string(node.SkippedPolls) + " skipped refresh" +
                  (node.SkippedPolls == 1 ? "" : "es") + ").");
    }
    node.SkippedPolls = 0;
}

void RefreshCycle::PollConnectionFiles(TServer& s, UserNodeT& user, ShareNodeT& share,
                                       const std::string& account, const std::string& path) {
    // Asks for the files of one account below one path. A result of -1 ends the program, the retry
    // code keeps the computer as it was, and other negative codes count as no files.
    const std::int32_t f = FilesInit(s, ToNetString(s.Name), ToNetString(account), ToNetString(path));
    if (f == -1)
        throw DiagnosticFailure("Debug: FilesInit");
    if (f == -neterr::kRetry)
        retry_ = true;
    if (f >= 0)
        OpenFileCount += f;
    for (std::int32_t k = 0; k < f; ++k) {
        FilePath(s, k, text_.filePath);
        SeeFile(user, share, text_.filePath);
    }
    if (f >= 0 && FilesExit(s) == -1)
        throw DiagnosticFailure("Debug: FilesExit");
}

void RefreshCycle::PollComputerFiles(ServerNodeT& node) {
    TServer& s = *node.Server;
    // Without account and path the list covers the whole computer, so user and share are read from
    // each entry.
    const std::int32_t f = FilesInit(s, ToNetString(s.Name), nullptr, nullptr);
    if (f == -1)
        throw DiagnosticFailure("Debug: FilesInit");
    if (f == -neterr::kRetry)
        retry_ = true;
    if (f >= 0)
        OpenFileCount += f;
    for (std::int32_t k = 0; k < f; ++k) {
        FileUser(s, k, text_.fileUser);
        FileShare(s, k, text_.fileShare);
        FilePath(s, k, text_.filePath);
        UserNodeT* user = FindUserNode(node.Users, text_.fileUser);
        ShareNodeT* share = user ? FindShareNode(user->Shares, text_.fileShare) : nullptr;
        // A file whose user or share has no record is left out of the trees, although it was
        // already included in OpenFileCount.
        if (share != nullptr)
            SeeFile(*user, *share, text_.filePath);
    }
    if (f >= 0 && FilesExit(s) == -1)
        throw DiagnosticFailure("Debug: FilesExit");
}

void RefreshCycle::SeeFile(UserNodeT& user, ShareNodeT& share, const std::string& path) {
    user.User->LastActivity = Now();
    // Drops only repeats that directly follow each other: files of A, A, B, A note A, B, A. A user
    // noted twice just gets the same time twice.
    if (active_ != nullptr && (active_->empty() || active_->back() != user.User))
        active_->push_back(user.User);
    if (FileNodeT* file = FindFileNode(share.Files, path)) {
        file->Seen = true;
        return;
    }
    model_.Changed();
    auto owned = std::make_unique<TFile>(path, pollFirst_, Now());
    TFile* file = owned.get();
    TreeNode& current = model_.TreeViewCurrent.AddChild(*share.CurrentNode, path, file);
    // Both trees point to the same object, but release hands it to the former tree, whose node
    // stays after the current one is deleted. That is why the raw pointer was taken beforehand.
    // Users and shares are built the same way.
    TreeNode& former = model_.TreeViewFormer.AddChild(*share.FormerNode, path, owned.release());
    AddFileNode(share.Files, path, &current, &former, file);
    SetNodeIcons(&current, &former, env_.View.FileTypeImage(path));
    model_.TreeViewFormer.MakeVisible(former);
}

UserNodeT& RefreshCycle::NewUser(ServerNodeT& node, const std::string& key, const std::string& account,
                                 const std::string& share, std::uint16_t type) {
    model_.Changed();
    auto owned = std::make_unique<TUser>(node.Server->Name, key, account, pollFirst_, Now(), workers_);
    TUser* user = owned.get();
    // Raised on arrival and not lowered in EndUser, so it includes the users still connected.
    ++model_.FormerUserCount;
    model_.SetCurrentUserCount(model_.CurrentUserCount() + 1);
    TreeNode& current = model_.TreeViewCurrent.AddChild(*node.CurrentNode, key, user);
    TreeNode& former = model_.TreeViewFormer.AddChild(*node.FormerNode, key, owned.release());
    UserNodeT* record = AddUserNode(node.Users, key, &current, &former, user);
    SetNodeIcons(&current, &former, image::kUser);
    // Comes before the alerts, so the record is complete with its first share by the time a
    // callback or the pop-up runs.
    NewShare(*record, share, type);
    const std::string where = node.Server->Name.empty() ? std::string("this computer") : node.Server->Name;
    const std::string arrival = "New connection of " + key + (account.empty() ? "" : " (" + account + ")") +
                                " to " + share + " on " + where;
    // Uses the flag of the read, not of the tick, so a computer from the first round whose listing
    // arrives late still causes no such notice.
    if (NewConnection && !pollFirst_)
        NewConnection(arrival);
    if (Security != nullptr) {
        // A connection already there when watching began is told apart from one that just came.
        Security->Event(SecurityEvent::NewConnection, arrival,
                        {{"CLIENT", key},
                         {"COMPUTER", where},
                         {"SHARE", share},
                         {"ACCOUNT", account},
                         {"AT_START", FirstPoll ? "1" : "0"}});
    }
    if (settings_.Siren)
        PlayAlertSound(env_.Sound, settings_.StandardSound, settings_.SoundFile);
    if (settings_.PopUp)
        env_.View.PopUp();
    return *record;
}

ShareNodeT& RefreshCycle::NewShare(UserNodeT& user, const std::string& name, std::uint16_t type) {
    model_.Changed();
    auto owned = std::make_unique<TShare>(name, pollFirst_, Now());
    TShare* share = owned.get();
    // Any type other than the print queue is shown as a disk share, with the icon to match.
    share->IsDiskShare = type != kPrintQueue;
    TreeNode& current = model_.TreeViewCurrent.AddChild(*user.CurrentNode, name, share);
    TreeNode& former = model_.TreeViewFormer.AddChild(*user.FormerNode, name, owned.release());
    ShareNodeT* record = AddShareNode(user.Shares, name, &current, &former, share);
    SetNodeIcons(&current, &former, share->IsDiskShare ? image::kDiskShare : image::kPrintShare);
    model_.TreeViewFormer.MakeVisible(former);
    return *record;
}

// Sweeps from the inside out: files, then shares, then users. A share still seen can lose single
// files, while an unseen share or user takes along whatever is left under it.
void RefreshCycle::EndUnseenUsers(ServerNodeT& server, bool programEnding) {
    for (UserNodeT* user = server.Users.get(); user != nullptr;) {
        // Taken in advance, as EndUser removes the record it would otherwise be read from. The
        // loops over shares and files do the same.
        UserNodeT* nextUser = user->Next.get();
        for (ShareNodeT* share = user->Shares.get(); share != nullptr;) {
            ShareNodeT* nextShare = share->Next.get();
            for (FileNodeT* file = share->Files.get(); file != nullptr;) {
                FileNodeT* nextFile = file->Next.get();
                if (!file->Seen)
                    EndFile(*share, *file, programEnding);
                file = nextFile;
            }
            if (!share->Seen)
                EndShare(*user, *share, programEnding);
            share = nextShare;
        }
        if (!user->Seen)
            EndUser(server, *user, programEnding);
        user = nextUser;
    }
}

namespace {

void EndObject(TTreeNodeCustom& object, TimeStamp now, bool programEnding) {
    // Only the end of the program sets a status here; otherwise the one the object already has
    // stands.
    object.ExitTime = now;
    if (programEnding)
        object.ExitStatus = ConnectionStatus::ProgramExited;
}

}  // namespace

void RefreshCycle::EndFile(ShareNodeT& share, FileNodeT& file, bool programEnding) {
    model_.Changed();
    EndObject(*file.File, Now(), programEnding);
    model_.TreeViewCurrent.Delete(*file.CurrentNode);
    // Removed last, because the record holds the object and node pointers used above; it must not
    // be touched afterwards. The object itself lives on in the former tree as history.
    RemoveFileNode(share.Files, file.Name);
}

void RefreshCycle::EndShare(UserNodeT& user, ShareNodeT& share, bool programEnding) {
    model_.Changed();
    // A file still listed under a share that is gone ends with it, so no object stays open.
    while (share.Files)
        EndFile(share, *share.Files, programEnding);
    EndObject(*share.Share, Now(), programEnding);
    model_.TreeViewCurrent.Delete(*share.CurrentNode);
    RemoveShareNode(user.Shares, share.Name);
}

void RefreshCycle::EndUser(ServerNodeT& server, UserNodeT& record, bool programEnding) {
    model_.Changed();
    while (record.Shares)
        EndShare(record, *record.Shares, programEnding);
    // Refers to the object, not the record, and so does not depend on the record staying in the
    // list.
    TUser& user = *record.User;
    EndObject(user, Now(), programEnding);
    model_.TreeViewCurrent.Delete(*record.CurrentNode);
    // These two workers are waited for until they finish by themselves; the address worker further
    // down is told to terminate first.
    for (std::unique_ptr<Worker>* worker : {&user.WhoisThread, &user.TraceRouteThread}) {
        if (*worker) {
            (*worker)->WaitFor(env_.Dispatch);
            worker->reset();
        }
    }
    if (user.AddressThread) {
        user.AddressThread->Terminate();
        user.AddressThread->WaitFor(env_.Dispatch);
        user.AddressThread.reset();
    }
    // Done after the address worker is gone, so a value still marked as not known yet can be given
    // its final text.
    if (user.IP == kNotKnownYet)
        user.IP = user.HostName = kNotKnown;
    if (user.UserName == kNotKnownYet)
        user.UserName = kNotKnown;
    RemoveUserNode(server.Users, record.Name);
    model_.SetCurrentUserCount(model_.CurrentUserCount() - 1);
    // Both panels are refreshed: the current tree may have lost its selected node, and the user
    // shown in the former tree may just have received an exit time.
    panels_.ShowSelection(WhichTree::Current);
    panels_.ShowSelection(WhichTree::Former);
}

void RefreshCycle::RefreshPanels() {
    if (env_.View.IsMinimized())
        return;
    const TimeStamp now = Now();
    if (env_.View.ActivePage() == Page::CurrentConnections) {
        NodeTree& tree = model_.TreeViewCurrent;
        // Repeated on every tick so that branches added since the last one are open as well.
        tree.FullExpand();
        if (tree.Selected() == nullptr && tree.First() != nullptr) {
            tree.Select(tree.First());
            panels_.ShowInfo(WhichTree::Current);
        }
        TreeNode* sel = tree.Selected();
        const TUser* user = sel ? UserOfNode(*sel) : nullptr;
        if (user != nullptr && sel->Data() != nullptr) {
            // The selected node may be a user, a share or a file: the connection time is that of
            // the node itself, the idle time that of the user it belongs to.
            panels_.Current.CoCuLabel = DiffTime(sel->Data()->EnterTime, now);
            panels_.Current.IdCuLabel = DiffTime(user->LastActivity, now);
            env_.View.InfoPanelChanged();
        } else {
            panels_.ShowNoInfo(WhichTree::Current);
        }
    } else if (TreeNode* sel = model_.TreeViewFormer.Selected()) {
        // The connection time goes on counting only while the exit label reads "?"; otherwise the
        // label is left as it is.
        if (panels_.Former.ExTiFoLabel == "?" && sel->Data() != nullptr) {
            panels_.Former.CoTiFoLabel = DiffTime(sel->Data()->EnterTime, now);
            env_.View.InfoPanelChanged();
        }
    } else {
        panels_.ShowNoInfo(WhichTree::Former);
    }
}

void RefreshCycle::UpdateCounts() {
    const std::int32_t users = model_.CurrentUserCount();
    // Skips the window calls when neither count moved. The shown counts start at 1000, so a first
    // tick with 0 users and 0 files still writes the caption and the tool-tip.
    if (users == ShownUserCount && OpenFileCount == ShownOpenFileCount)
        return;
    const std::string caption =
        "Vantry v" VANTRY_VERSION_SHORT " - " + std::to_string(users) + " share connection(s)";
    env_.View.SetCaption(caption);
    env_.View.SetAppTitle(caption);
    ShownUserCount = users;
    env_.View.SetTrayToolTip(std::to_string(users) + " share connection(s) / " +
                             std::to_string(OpenFileCount) + " open file(s)");
    ShownOpenFileCount = OpenFileCount;
    const Page page = env_.View.ActivePage();
    if (page == Page::CurrentConnections) {
        env_.View.SetStatusPanel(1, "Number of current share users: " + std::to_string(users));
    } else if (page == Page::FormerConnections) {
        env_.View.SetStatusPanel(1, "Number of former users: " + std::to_string(model_.FormerUserCount));
    } else if (StartupCountShown) {
        env_.View.SetStatusPanel(1, "Number of current users: " + std::to_string(users));
    }
}

}  // namespace vantry
