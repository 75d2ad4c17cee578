#pragma once
// The program object under the windows: the connection model, the refresh cycle, the history, the
// settings, the disconnection engine and list, and the monitored computers, with the order in
// which a run starts and ends. Plain C++, main thread only; the windows show it and send it their
// commands, a test drives it through fakes.
//
// A run: Monitor(facilities) -> AttachWindow (the window's hooks, or the fakes of the facilities)
// -> Create (settings, disconnect list and history read; the history's computers checked)
// -> LoadOptions -> FirstActivation (one tick, then the timer) -> commands and ticks
// -> EndRun (timer off, history written; skipped after a diagnostic stop) -> Finish (mode and
// disconnect list written, however the run ended) -> DetachWindow -> ~Monitor.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/History.h"
#include "core/InfoPanel.h"
#include "core/MainView.h"
#include "core/Model.h"
#include "guard/NetToolSettings.h"
#include "guard/NetTools.h"
#include "guard/TrojanCheck.h"
#include "guard/TrojanTimer.h"
#include "guard/TrojansPage.h"
#include "netinfo/Computers.h"
#include "netinfo/RefreshCycle.h"
#include "platform/Log.h"
#include "platform/MessageBox.h"
#include "platform/ProcessRunner.h"
#include "platform/RunningPrograms.h"
#include "platform/Shutdown.h"
#include "platform/SocketIo.h"
#include "platform/StartupEntries.h"
#include "policy/IPFilter.h"
#include "policy/Kick.h"
#include "policy/KickList.h"
#include "policy/LiveSettings.h"
#include "policy/Options.h"
#include "policy/ProgramTrigger.h"
#include "policy/SettingsStore.h"

namespace vantry {

class Dispatcher;
class IAdminShare;
class IClientAddressSource;
class IClock;
class IHostNameResolver;
class INotifier;
class INetSource;
class ISound;
class IStateWake;
class ISystemLog;
class ISecurityLog;
class TIPThreadFactory;
class TUser;

inline constexpr const char* kKickListFileName = "KickList.dat";
inline constexpr const char* kAddComputerHint =
    "If you are on a network and have directory shares you want to protect, you must add your computer to "
    "the computer database by clicking \"Add Computer\".";
inline constexpr const char* kCloseQuestion =
    "If you close Vantry, your computer will no longer be protected, are you sure you want to exit now?";

// The refresh timer, as the window (a QTimer) or a test drives it.
class IRefreshTimer {
  public:
    virtual ~IRefreshTimer() = default;
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
    virtual void SetInterval(int ms) = 0;
    virtual bool Active() const = 0;
};

// What a window (or a test) gives the monitor. Every pointer may be null; none is owned.
struct WindowHooks {
    IMainView* View = nullptr;
    IAppControl* App = nullptr;
    IMessageBox* Box = nullptr;         // none: boxes go to standard error, answered No/OK
    IPasswordPrompt* Prompt = nullptr;  // none: a refused password is not asked again
    ILog* Log = nullptr;                // the main log; lines wait until there is one
    IRefreshTimer* Timer = nullptr;
    // Lets the window's events through while a request to an agent waits for its reply.
    std::function<void()> ProcessPendingEvents;
    // The history's last step: the window back into its normal state.
    std::function<void()> RestoreWindow;
    // A new client's address arrived (its disconnect-list entries already have it).
    std::function<void(TUser&)> AddressFound;
    // The server list of the "Shares" page.
    ServerListHooks ServerList;
    // The trojan scanner's progress window, its timer and the tool bar's "Trojan Scan" panel.
    IScanProgress* ScanProgress = nullptr;
    IScanTimer* TrojanTimer = nullptr;
    IScanIndicator* ScanIndicator = nullptr;
    // The program's windows to the foreground (a scanner's question is coming).
    std::function<void()> BringToFront;
    // "Scan For Trojans Now" ends with the "Trojans" page in front; the page's status line or
    // scan log changed.
    std::function<void()> ShowTrojansPage;
    std::function<void()> TrojansPageChanged;
    // The "Main" page's status lines.
    std::function<void(Indicator, const std::string&)> SetIndicator;
    // The whole main log (a NetBus report keeps a copy), and the whois query field emptied.
    std::function<std::vector<std::string>()> LogLines;
    std::function<void()> ClearWhoisQuery;
    // Desktop notifications (new connections, disconnections by a rule, the guard's alerts),
    // while the "Notifications" option is on.
    INotifier* Notifier = nullptr;
};

// The most notifications in one minute; what comes beyond waits for the next minute's, dropped.
inline constexpr int kMaxNotificationsPerMinute = 10;

inline constexpr const char* kNoProgramListing =
    "The running programs cannot be listed (/proc is not readable), disconnect all when executing "
    "programs will not work";

// The main log's line at a start without a settings file: the mode and the limits in force and
// where to change them.
std::string FirstStartLine(DisconnectMode mode, int idle, int maxNumber, const std::string& settingsFile);

// Everything the monitor uses from outside, built by main() or by a test.
struct MonitorFacilities {
    IClock& Clock;
    Dispatcher& Dispatch;  // made on the main thread; must outlive the monitor
    ISound& Sound;
    // This computer's network-management source, asked for every computer read directly;
    // null: none (only agents are asked).
    INetSource* Source = nullptr;
    IAdminShare* Admin = nullptr;  // the connection check of a computer; null: the real one
    // Where the addresses and host names of new clients come from; with neither, no address is
    // looked for and new users keep "Not known yet".
    IClientAddressSource* ClientAddresses = nullptr;
    IHostNameResolver* HostNames = nullptr;
    // This computer is watched through its agent (Vantry cannot read Samba itself), reached at
    // LocalAgentSocket (empty: none, this computer stays off line).
    bool LocalViaAgent = false;
    std::string LocalAgentSocket{};
    // The programs this computer starts by itself; null: this machine's, as the environment
    // names them.
    IStartupEntries* StartupEntries = nullptr;
    // Switching the computer off after a trojan was removed; null: refused (logged).
    IShutdown* Shutdown = nullptr;
    // Where a history that could not be written at the end is reported besides standard error
    // (the journal); null: standard error only.
    ISystemLog* SystemLog = nullptr;
    // New connections and disconnections, for the journal; null: none.
    ISecurityLog* Security = nullptr;
    // The running programs, for the program trigger; null: /proc.
    IRunningPrograms* RunningPrograms = nullptr;
    // The data folder (ProgramDir) and the settings file; empty: the user's own.
    std::string ProgramDir{};
    std::string SettingsFile{};
    // A test without a window gives its fakes here; a window attaches its own.
    WindowHooks Window{};
    // Wakes the refresh between the timer's ticks when this computer's server state changes
    // (Samba's client connections come and go). StateFolder names the folder it watches and is
    // asked again after every tick (the configuration may move it). Either empty: the timer alone.
    IStateWake* StateWake = nullptr;
    std::function<std::string()> StateFolder{};
    // The network tools' facilities; a tool whose facility is missing is off (tests never
    // reach a whois server or open the decoy's port unless they give one).
    IEchoService* Echo = nullptr;                   // trace route
    IHostAddressResolver* HostAddresses = nullptr;  // names to trace
    ITcpConnector* Connector = nullptr;             // whois
    ITcpListener* Listener = nullptr;               // the NetBus decoy on TCP 12345
    // Later subsystems add the facilities they need here (their tool runner, sockets, ...).
};

class Monitor {
  public:
    explicit Monitor(MonitorFacilities facilities);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // The window's hooks replace whatever was attached; Detach leaves none (the window goes).
    void AttachWindow(WindowHooks hooks);
    void DetachWindow();

    // ---- Start-up, in this order.
    // The creation's steps that are not about windows: the window place and the disconnection
    // mode read, the counts cleared, the disconnect list and the history loaded (the history's
    // computers brought on line and checked).
    void Create();
    // What the options window reads when it is created: the options in their order, the refresh
    // interval set, then the program list and the IP filter list.
    void LoadOptions();
    // Applies the settings to the main window (every activation, and "OK" of the options).
    void TellMain();
    // The parts TellMain drives beside the window, set by the subsystems that own them (each may
    // stay empty). AfterOptionsDialog: the options dialog opened from the View menu has closed.
    struct TellMainParts {
        std::function<void()> ApplyNetBus;  // the NetBus step whole, where the decoy does it
        std::function<bool()> StartNetBus;
        std::function<void()> StopNetBus;
        std::function<void(bool autoScan, int seconds)> ApplyTrojanScan;
        std::function<void(bool autoScan, int seconds)> AfterOptionsDialog;
    } TellMainHooks;
    // The first activation, after the window went to the tray: one tick, then the timer at the
    // stored interval (unless that tick stopped the program).
    void FirstActivation();
    bool Activated() const { return activated_; }
    // The start-up trojan scan, by a scanner of its own made for it (with the progress window,
    // no log); then the scan timer when background scanning is on.
    void StartupTrojanScan();
    // The scan timer fired: the indicator blinks, a hidden scan unless one is asking.
    void TrojanTimerTick();
    // "Scan For Trojans Now" (the "Trojans" page, or the main page's button until there is one).
    void ScanForTrojansNow();
    // The end of every activation: with no computer watched, the hint in the main log.
    void ActivationDone();
    // One look at this computer's share list, as every activation makes it: false when it
    // failed (Samba may still be starting). A listing that cannot be released is fatal.
    bool LookAtLocalShares();

    // ---- Commands and the timer.
    // Busy while the tick's rules run (or a box they show is open) or a request to an agent
    // waits for its reply: the model is in use and must not go (no close, no end of session).
    bool Busy() const;
    // Commands wait while Busy() or while the computers are being read (a command may use the
    // same sources): they are queued and run in their order as soon as that is over. Ticks that
    // come due while commands wait are dropped, so the commands get their turn once the reads
    // running are done.
    bool CommandsWait() const;
    // Runs a command of the windows, now or, while CommandsWait(), once it is over (reads under
    // way are given a few tens of milliseconds first; a command that runs inside another runs at
    // once unless the reads must finish first); a
    // DiagnosticFailure it raises ends the program. Commands still waiting at the run's end are
    // dropped.
    void RunCommand(const std::function<void()>& command);
    std::size_t WaitingCommands() const { return waiting_.size(); }
    // The refresh timer fired.
    void TimerTick();
    // The server's state changed: a tick now, as the timer's would be, while the timer runs.
    void StateChanged();
    // A computer was just added (the head of the server list): this run decides how this
    // computer is read.
    void ComputerAdded(ServerNodeT& node);
    // The diagnostic stop stopped the timer: it must not start again.
    bool RefreshStopped() const { return relay_.Stopped; }
    // The View menu's switches: the option changed and written at once (section "View").
    void ShowToolbar(bool on);
    void ShowStatusbar(bool on);
    // The options dialog opened from the View menu has closed: the background scan follows the
    // dialog's switch.
    void OptionsDialogClosed();

    // ---- The end of the run.
    // The session of the user ends: the close is not questioned, and a box that would come up
    // meanwhile is answered at once (No, OK) and written to standard error instead.
    void SessionEnds() { endingSession_ = relay_.Ending = true; }
    bool EndingSession() const { return endingSession_; }
    // The close question: allowed at once while the session ends, else on Yes.
    bool CloseQuery();
    // The run's end, once: the timer stopped, every open connection ended ("Program exitted"),
    // the history written. False when it could not be written, which is told on standard error,
    // in the system log and, while a window is up and the session does not end, in an error box.
    // Writes nothing after a diagnostic stop or before Create (nothing was read to write back).
    bool EndRun();
    bool Ended() const { return ended_; }
    // The history could not be written at the end: the program's exit status says so.
    bool SaveFailed() const { return saveFailed_; }
    // What every run keeps, however it ended: the disconnection mode and the disconnect list
    // (the windows write their places first), then what the options dialog writes at its end:
    // sections "Options", "Trojans" and "View" in their order with the program list and the IP
    // filter list among them. Once; also from the destructor.
    void Finish();
    // The main window's place when it is normal, written after Finish (it comes last).
    void SaveMainWindowPlace(const WindowPlace& place);

    // ---- The parts, as the windows reach them.
    ConnectionModel& Model() { return model_; }
    RefreshCycle& Cycle() { return cycle_; }
    InfoPanels& Panels() { return panels_; }
    SettingsStore& Store() { return store_; }
    LiveSettings& Settings() { return live_; }
    TKickEngine& Engine() { return engine_; }
    TKickList& KickList() { return kickList_; }
    ComputersEnv& Computers() { return computers_; }
    // The main trojan scanner (made by Create, which first runs the deletions left pending), its
    // scan timer and the "Trojans" page's operations.
    TTrojanCheck& TrojanCheck() { return *trojanCheck_; }
    TTrojanTimer& TrojanTimer() { return trojanTimer_; }
    TTrojansPage& TrojansPage() { return *trojansPage_; }
    TProgramList& Programs() { return programs_; }
    TIPFilterList& IPFilter() { return ipFilter_; }
    TProgramTrigger& Trigger() { return trigger_; }
    // The options dialog's session: what it remembers on opening and puts back without OK.
    TOptionsSession& Options() { return options_; }
    // Trace route, whois and the NetBus decoy, with the logs of the "Net Utilities" page.
    NetTools& Tools() { return *netTools_; }
    // Subsystems still to come take their place here, each a member made from the facilities in
    // the constructor and reached through an accessor of its own:
    //   guard:  the trojan scanner and start-up entry watch; trace route, whois, the decoy listener

    IMessageBox& Box() { return relay_; }
    ILog& Log() { return relay_; }
    IMainView& View() { return relay_; }
    IClock& Clock() { return clock_; }
    ISound& Sound() { return sound_; }
    Dispatcher& Dispatch() { return dispatch_; }
    const std::string& Folder() const { return programDir_; }

  private:
    // Forwards to the window's hooks while one is attached; before (and after) that the writes
    // go nowhere, log lines wait for the main log and boxes go to standard error.
    class Relay final : public IMainView,
                        public IAppControl,
                        public IMessageBox,
                        public IPasswordPrompt,
                        public ILog,
                        public IScanProgress,
                        public IScanTimer,
                        public IScanIndicator {
      public:
        WindowHooks Hooks;
        bool Stopped = false;
        bool Ending = false;  // the session ends: boxes answer themselves

        void SetCaption(const std::string& text) override;
        void SetAppTitle(const std::string& text) override;
        void SetTrayToolTip(const std::string& text) override;
        void SetStatusPanel(int panel, const std::string& text) override;
        void SetAppIcon(bool busy) override;
        bool IsMinimized() const override;
        Page ActivePage() const override;
        void PopUp() override;
        int FileTypeImage(const std::string& path) override;
        void InfoPanelChanged() override;
        std::string FormatTime(TimeStamp t) const override;
        std::string FormatDate(TimeStamp t) const override;
        void StopRefreshTimer() override;
        void Terminate() override;
        BoxAnswer Show(BoxKind kind, const std::string& text) override;
        PasswordEntry Ask() override;
        BoxAnswer ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) override;
        void Open(bool visible) override;
        void SetStatus(const std::string& text) override;
        void SetDetail(const std::string& text) override;
        void Hold() override;
        void Close() override;
        void Start(int intervalMs) override;
        void Stop() override;
        bool Running() const override;
        int IntervalMs() const override;
        void SetScanIndicator(IndicatorColour colour) override;
        // From any thread.
        void Line(const std::string& text) override;
        void AttachLog(ILog* log);

      private:
        std::mutex logMutex_;
        ILog* log_ = nullptr;
        std::vector<std::string> waiting_;
    };

    void RunNow(const std::function<void()>& command);
    void RunWaitingCommands();
    std::unique_ptr<TTrojanCheck> MakeTrojanCheck();
    // A scan's error (a bad signature line, a store that cannot be written) ends that scan
    // with the error box, as an error no handler catches.
    void RunScan(const std::function<void()>& scan);
    void RestoreComputer(ServerNodeT& node);
    // Points the state watch at the folder the source names now; none once the run ends.
    void FollowState();
    void PrepareLocalComputer(ServerNodeT& node);
    void AddressFound(TUser& user);
    // A desktop notification, unless switched off or too many came this minute.
    void Notify(const std::string& summary, const std::string& body);

    IClock& clock_;
    Dispatcher& dispatch_;
    ISound& sound_;
    INetSource* source_;
    std::unique_ptr<IAdminShare> ownAdmin_;
    IAdminShare& admin_;
    IClientAddressSource* clientAddresses_;
    IHostNameResolver* hostNames_;
    bool localViaAgent_;
    IStateWake* stateWake_;
    std::function<std::string()> stateFolder_;
    std::string watchedFolder_;
    ISystemLog* systemLog_;
    std::string programDir_;
    std::string systemDir_;                          // the settings file's folder
    HistoryLoad historyLoad_ = HistoryLoad::Loaded;  // an unreadable history is not replaced
    Relay relay_;
    PosixProcessRunner runner_;
    std::unique_ptr<IStartupEntries> ownEntries_;
    IStartupEntries& entries_;
    std::unique_ptr<IShutdown> ownShutdown_;
    IShutdown& shutdown_;

    SettingsStore store_;
    LiveSettings live_;
    // The options the network tools read and turn off, as the settings hold them.
    class NetSettings final : public INetToolSettings {
      public:
        explicit NetSettings(LiveSettings& live) : live_(live) {}
        bool Whois() const override { return live_.Options().Whois; }
        void SetWhois(bool on) override;
        bool TraceRoute() const override { return live_.Options().TraceRoute; }
        std::string WhoisServer() const override { return live_.Options().WhoisServer; }
        bool NetBusNetScan() const override { return live_.Options().NetBusNetScan; }
        void SetNetBusNetScan(bool on) override;

      private:
        LiveSettings& live_;
    } netSettings_{live_};
    // Before the model: the users' workers use them until the users go.
    std::unique_ptr<NetTools> netTools_;
    // Readable once the run ends: agent exchanges still running give up (outlives the reads).
    EndPipe endPipe_;
    ConnectionModel model_;
    InfoPanels panels_;
    std::unique_ptr<TIPThreadFactory> addressWorkers_;
    RefreshCycle cycle_;
    TKickList kickList_;
    TKickEngine engine_;
    ComputersEnv computers_;
    std::unique_ptr<TTrojanCheck> trojanCheck_;
    TTrojanTimer trojanTimer_;
    std::unique_ptr<TTrojansPage> trojansPage_;
    std::unique_ptr<IRunningPrograms> ownPrograms_;
    IRunningPrograms& runningPrograms_;
    TProgramList programs_;
    TIPFilterList ipFilter_;
    TProgramTrigger trigger_;
    TOptionsSession options_;

    bool freshSettings_ = false;  // there was no settings file when the run began
    bool created_ = false;        // Create ran: there is a history and a disconnect list to write back
    bool activated_ = false;
    bool endingSession_ = false;
    bool saveFailed_ = false;
    bool ended_ = false;  // the history has been written (or its write was tried)
    bool finished_ = false;
    bool addressesOn_ = true;     // off once the run is finished
    int agentWaits_ = 0;          // requests to an agent waiting for their reply, nested
    TimeStamp notifyMinute_ = 0;  // when the current minute of notifications began
    int notifiedThisMinute_ = 0;
    int inCommand_ = 0;                          // commands running, nested
    bool timerAfterTick_ = false;                // the first activation's tick starts the timer when applied
    std::deque<std::function<void()>> waiting_;  // commands that came while they had to wait
};

}  // namespace vantry
