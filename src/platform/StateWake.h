#pragma once
// Wakes the refresh when the watched server's state changes, between the refresh timer's ticks:
// Samba makes an entry in its lock folder's msg.lock for each client connection process as it
// starts and removes it as it ends (its session and tree-connect databases change through
// shared memory, which inotify does not see). The tree connect follows the process's start by a
// few milliseconds, so one change plans a wake at once and follow-ups after it; wakes are never
// closer together than a minimum gap.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantry {

class Dispatcher;

class IStateWake {
  public:
    virtual ~IStateWake() = default;
    // Watches `folder` from now on ("" watches nothing); every change of it calls `wake` on
    // the main thread (through the dispatcher), as the schedule allows. A later call replaces
    // both; once it returns, the earlier `wake` is not called again.
    virtual void Watch(const std::string& folder, std::function<void()> wake) = 0;
};

// When the wakes go out, for the changes seen: plain logic the tests drive with their own times.
class WakeSchedule {
  public:
    using Time = std::chrono::steady_clock::time_point;
    struct Policy {
        // At most five snapshots a second on account of the wake.
        std::chrono::milliseconds minGap{200};
        // After the wake at once, for a tree connect or a file the first snapshot came too early for.
        std::vector<std::chrono::milliseconds> followUps{std::chrono::milliseconds(250),
                                                         std::chrono::milliseconds(1000)};
    };

    WakeSchedule() : WakeSchedule(Policy{}) {}
    explicit WakeSchedule(Policy policy) : policy_(std::move(policy)) {}

    void Changed(Time now);
    // When the next wake is due, or nothing.
    std::optional<Time> Next() const;
    // True (and the plans up to now used up) when a wake is due at `now`.
    bool Fire(Time now);

  private:
    void Plan(Time at);

    Policy policy_;
    std::vector<Time> plans_;  // sorted
    std::optional<Time> last_;
};

// The Linux watch: inotify on the folder, read by a thread of its own. Every process that talks
// to Samba makes an entry there, smbstatus too: with the server's program given, an entry of a
// process that runs another program is no change (else each snapshot would wake the next).
class InotifyStateWake final : public IStateWake {
  public:
    explicit InotifyStateWake(Dispatcher& dispatch, const std::string& serverProgram = {},
                              WakeSchedule::Policy policy = {});
    ~InotifyStateWake() override;
    InotifyStateWake(const InotifyStateWake&) = delete;
    InotifyStateWake& operator=(const InotifyStateWake&) = delete;

    void Watch(const std::string& folder, std::function<void()> wake) override;
    // False when inotify is not available here (no wake then; the timer still ticks).
    bool Available() const { return inotify_ >= 0; }

  private:
    struct Shared;
    void Run();

    // Whether the entry `name` (a pid) that just came is a process of another program.
    bool OtherProgram(const std::string& name) const;

    Dispatcher& dispatch_;
    std::string server_;  // the server's program file, links resolved; "" = every entry counts
    WakeSchedule::Policy policy_;
    int inotify_ = -1, event_ = -1;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vantry
