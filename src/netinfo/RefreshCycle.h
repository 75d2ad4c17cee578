#pragma once
// One refresh tick: poll every online monitored computer, turn what it lists into connection
// events on the model, raise the alerts for new users, run the disconnection rules, and bring
// caption, tool-tip, status bar and information panel up to date. Main thread only.
#include <cstdint>
#include <functional>
#include <string>

#include "core/History.h"
#include "core/InfoPanel.h"
#include "core/Model.h"
#include "core/TickSettings.h"

namespace vantry {

class IMainView;
class IMessageBox;
class ISound;
class IClock;
class IAppControl;
class ILog;
class Dispatcher;
class AddressWorkerFactory;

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

    // One tick. A tick that comes due while one runs (or while a box it shows is open) is dropped.
    void RefreshTimerTimer();
    bool Busy() const { return busy_; }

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

    bool FirstPoll = true;
    std::int32_t OpenFileCount = 0;
    std::int32_t ShownUserCount = 1000;
    std::int32_t ShownOpenFileCount = 1000;

  private:
    void Tick();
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
    bool retry_ = false;  // the computer being polled answered -kRetry
};

}  // namespace vantry
