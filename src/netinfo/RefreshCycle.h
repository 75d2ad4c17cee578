#pragma once
// One refresh tick: poll every online monitored computer, turn what it lists into connection
// events on the model, raise the alerts for new users, run the disconnection rules, and bring
// caption, tool-tip, status bar and information panel up to date.
//
// The listings are read off the main thread: the computers read directly one after another on
// one worker (the direct source has one result set of each kind), each computer read through its
// agent on a worker of its own (one exchange at a time per stream). What each read gathers is a
// ListingSnapshot; the tick's rules then run on the main thread against those snapshots, in the
// server list's order, exactly as they would against the live sources. A tick is applied once
// every read it started is done, or when the next tick comes due, whichever is first; a computer
// whose read is still running then stands as it was (nothing ends, its files still count) and
// is not read again until that read is done. Everything but the reads is main thread only.
//
// A computer whose listing is the one its last walk took, when that walk changed nothing and the
// model has not changed since (ConnectionModel::Changes), is not walked again: what such a walk
// would do (count its files, make its users active now) is done without it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/History.h"
#include "core/InfoPanel.h"
#include "core/Model.h"
#include "core/TickSettings.h"
#include "netinfo/ListingSnapshot.h"

namespace vantry {

class IMainView;
class IMessageBox;
class ISound;
class IClock;
class IAppControl;
class ILog;
class ISecurityLog;
class Dispatcher;
class AddressWorkerFactory;
class INetSource;
class TAgentStream;
class TServer;
class TaskThread;

struct TickEnv {
    IMainView& View;
    IMessageBox& Box;
    ISound& Sound;
    IClock& Clock;
    Dispatcher& Dispatch;
    IAppControl& App;
};

class RefreshCycle final : public IConnectionEnder {
  public:
    RefreshCycle(ConnectionModel& model, InfoPanels& panels, TickEnv env, const TickSettings& settings,
                 AddressWorkerFactory* workers = nullptr);
    // Waits for the reads still running; what they bring is not applied.
    ~RefreshCycle() override;
    RefreshCycle(const RefreshCycle&) = delete;
    RefreshCycle& operator=(const RefreshCycle&) = delete;

    // One tick: the tick still waiting for its reads (if any) is applied with what is read, and
    // the reads of a new one start. A tick that comes due while the rules run (or while a box
    // they show is open) is dropped.
    void RefreshTimerTimer();
    // The rules are running (or a box they show is open).
    bool Busy() const { return busy_; }
    // A computer is being read, or a tick waits for its reads.
    bool Fetching() const { return running_ > 0 || pending_; }
    // No tick after this one; reads still running end unseen (a diagnostic stop, the run's end).
    void Stop();
    bool Stopped() const { return stopped_; }
    // Main thread: runs dispatched work until no tick waits and nothing is read (tests, benches),
    // at most `limit`; false when it ran out.
    bool Settle(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The computer's live source is being read (for a computer read directly: the direct source).
    bool Reading(const TServer& server) const;
    // Main thread: returns once no read of the computer's live source runs (the direct source's
    // reads for a computer read directly), letting dispatched work and, between short waits, the
    // window's pending events through. Set as the model's BeforeLiveUse.
    void WaitForReads(const TServer& server);
    // Applies the waiting tick when all its reads are done (after a command, during which a
    // finished read does not apply it).
    void Resume();
    // Runs after every tick's rules (unless they stopped the program).
    std::function<void()> Applied;
    // Runs on the main thread whenever the cycle becomes idle: no rules running, no tick waiting,
    // nothing read.
    std::function<void()> Idle;
    // Whether a read that just finished may apply its tick now; false while the program's model
    // is in use (a command, a request waiting for its reply). Empty: always.
    std::function<bool()> MayApply;

    // Ends every open connection of the computer whose record was not seen in this poll.
    void EndUnseenUsers(ServerNodeT& server, bool programEnding) override;

    // Stops the timer, shows the text in an error box and ends the program; the history is
    // not written.
    void DiagnosticStop(const std::string& text);
    // Runs an event handler; a DiagnosticFailure it raises ends the program as above.
    void RunGuarded(const std::function<void()>& handler);

    // Set by the disconnection engine; run once a tick after all computers.
    std::function<void()> ApplyDisconnectRules;
    // The main log: a computer whose listing fails (-kRetry) gets a line when that starts and
    // one when it reads again. Such a tick keeps all of that computer as it was; no number of
    // them in a row ends the run (nothing would be gained, and the history would be lost).
    ILog* Log = nullptr;
    // Every new connection, for the journal; null: none.
    ISecurityLog* Security = nullptr;
    // A client connected that was not there when watching began (its line as the journal has it).
    std::function<void(const std::string& text)> NewConnection;

    // Status panel 1 still shows the start-up's "Number of current users:" (no page was changed
    // to since): a tick with a changed count keeps it true on any page.
    bool StartupCountShown = false;

    bool FirstPoll = true;
    std::int32_t OpenFileCount = 0;
    // Computers whose walk was left out since the start: their listing was the one walked last
    // and nothing had changed since (shown by the benches, checked by the tests).
    std::uint64_t SkippedWalks = 0;
    std::int32_t ShownUserCount = 1000;
    std::int32_t ShownOpenFileCount = 1000;

  private:
    struct Job {
        ServerNodeT* node;
        const TServer* server;
        std::string name;
        INetSource* direct;    // null: through the agent stream
        TAgentStream* stream;  // may be null: then nothing is sent and every reply is empty
        bool open;             // the stream was just made and is opened first
        PollRules rules;
        bool firstPoll;
        std::shared_ptr<const ListingSnapshot> applied;  // what the read compares its listing with
    };
    struct Lane;
    // What a walk of a computer did when it changed nothing on the model: the same listing
    // walked again with the model as it left it would do just this, so it is all that is done.
    struct Steady {
        bool valid = false;
        std::uint64_t changes = 0;   // the model's count of changes after that walk
        std::int32_t files = 0;      // the open files it counted
        std::vector<TUser*> active;  // the users its files made active, in the walk's order
    };
    struct Slot {
        enum class State { Idle, Reading, Ready } state = State::Idle;
        ListingSnapshot snapshot;
        // The listing the model last took. Shared with the computer's read, which compares with
        // it; only the main thread changes it, and never while the computer is being read.
        std::shared_ptr<ListingSnapshot> applied = std::make_shared<ListingSnapshot>();
        Steady steady;
    };

    void StartRound();
    void LaneDone(Lane* lane, std::vector<ListingSnapshot> snapshots);
    void Apply();
    void NotifyIdle();
    void Tick();
    void ApplyListing(ServerNodeT& node, Slot& slot, const PollRules& rules);
    void PollComputer(ServerNodeT& node);
    // A listing that answered -kRetry: everything of the computer stands as it was.
    void KeepAsItWas(ServerNodeT& node);
    void NotePoll(ServerNodeT& node, bool skipped);
    void PollConnectionFiles(TServer& s, UserNodeT& user, ShareNodeT& share, const std::string& account,
                             const std::string& path);
    void PollComputerFiles(ServerNodeT& node);
    void SeeFile(UserNodeT& user, ShareNodeT& share, const std::string& path);
    UserNodeT& NewUser(ServerNodeT& node, const std::string& key, const std::string& account,
                       const std::string& share, std::uint16_t type);
    ShareNodeT& NewShare(UserNodeT& user, const std::string& name, std::uint16_t type);
    void EndFile(ShareNodeT& share, FileNodeT& file, bool programEnding);
    void EndShare(UserNodeT& user, ShareNodeT& share, bool programEnding);
    void EndUser(ServerNodeT& server, UserNodeT& user, bool programEnding);
    void RefreshPanels();
    void UpdateCounts();
    TimeStamp Now();

    ConnectionModel& model_;
    InfoPanels& panels_;
    TickEnv env_;
    const TickSettings& settings_;
    AddressWorkerFactory* workers_;
    bool busy_ = false;
    bool retry_ = false;                     // the computer being polled answered -kRetry
    bool pollFirst_ = true;                  // the computer being polled was read for the run's first tick
    std::vector<TUser*>* active_ = nullptr;  // where the walk notes the users its files make active
    // The poll's texts, read into the same buffers on every tick.
    struct {
        std::string shareName, sharePath, key, account, filePath, fileUser, fileShare;
    } text_;

    std::unordered_map<const ServerNodeT*, Slot> slots_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::unique_ptr<TaskThread> directThread_;  // reads the direct source, made by the first read
    // Posts from the workers run only while this lives.
    std::shared_ptr<RefreshCycle*> self_;
    int round_ = 0;
    int roundLanes_ = 0;    // lanes of the waiting tick still reading
    int running_ = 0;       // lanes reading
    int holdApply_ = 0;     // inside WaitForReads: a finished read does not apply the tick there
    bool pending_ = false;  // a tick waits for its reads
    bool stopped_ = false;
    int stopFd_ = -1;  // readable once stopped: the reads' agent exchanges give up
};

}  // namespace vantry
