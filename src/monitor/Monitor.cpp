/*
 * Joins the refresh cycle, the disconnect engine, the trojan scanner, the options and the network
 * tools into one run, and keeps them apart from the window through the relay, whose calls fall
 * back to fixed answers where a hook is empty. Commands and timer ticks share one gate:
 * agentWaits_, inCommand_ and the cycle's reads decide whether something runs now, waits in
 * waiting_ or is dropped. The stored state is read by Create and then LoadOptions, and ticks start
 * with FirstActivation. EndRun writes the history, and Finish the disconnect settings, options and
 * lists.
 */
#include "monitor/Monitor.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/Alerts.h"
#include "core/History.h"
#include "core/NodeTree.h"
#include "core/Server.h"
#include "netinfo/AddressThread.h"
#include "netinfo/AgentConnection.h"
#include "netinfo/ServerOnline.h"
#include "netinfo/ServerQuery.h"
#include "platform/AdminShare.h"
#include "platform/AgentStream.h"
#include "platform/Autostart.h"
#include "platform/Dispatcher.h"
#include "platform/Notifier.h"
#include "platform/Paths.h"
#include "platform/StateWake.h"
#include "platform/SystemLog.h"

namespace vantry {

namespace {

// What may wait for the main log before there is one: a start says a few lines.
constexpr std::size_t kMaxWaitingLines = 1000;
// Commands come from a person's clicks and keys; far more than this waiting means something is
// stuck, and the rest are not kept.
constexpr std::size_t kMaxWaitingCommands = 256;
// How long a command waits for reads under way before it is queued behind them.
constexpr std::chrono::milliseconds kCommandGrace{50};

// The fallback is called only for an empty value, so a path that was given never causes the
// default one to be looked up.
std::string Or(std::string value, std::string (*fallback)()) {
    return value.empty() ? fallback() : std::move(value);
}

// The slash itself is dropped except at the root: "/etc/app/x.ini" gives "/etc/app", "/x.ini"
// gives "/", and a bare "x.ini" gives ".".
std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

// Where no shutdown facility was given (tests, scripted runs): the computer stays on.
class NoShutdown final : public IShutdown {
  public:
    bool PowerOff(std::string& why) override {
        why = "this run does not switch the computer off";
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The relay to the window

void Monitor::Relay::SetCaption(const std::string& text) {
    if (Hooks.View != nullptr)
        Hooks.View->SetCaption(text);
}
void Monitor::Relay::SetAppTitle(const std::string& text) {
    if (Hooks.View != nullptr)
        Hooks.View->SetAppTitle(text);
}
void Monitor::Relay::SetTrayToolTip(const std::string& text) {
    if (Hooks.View != nullptr)
        Hooks.View->SetTrayToolTip(text);
}
void Monitor::Relay::SetStatusPanel(int panel, const std::string& text) {
    if (Hooks.View != nullptr)
        Hooks.View->SetStatusPanel(panel, text);
}
void Monitor::Relay::SetAppIcon(bool busy) {
    if (Hooks.View != nullptr)
        Hooks.View->SetAppIcon(busy);
}
// Without a view the questions still get an answer: not minimized, the main page, the plain file
// image, empty time and date texts. Callers therefore need no test of their own.
bool Monitor::Relay::IsMinimized() const {
    return Hooks.View != nullptr && Hooks.View->IsMinimized();
}
Page Monitor::Relay::ActivePage() const {
    return Hooks.View != nullptr ? Hooks.View->ActivePage() : Page::Main;
}
void Monitor::Relay::PopUp() {
    if (Hooks.View != nullptr)
        Hooks.View->PopUp();
}
int Monitor::Relay::FileTypeImage(const std::string& path) {
    return Hooks.View != nullptr ? Hooks.View->FileTypeImage(path) : image::kFile;
}
void Monitor::Relay::InfoPanelChanged() {
    if (Hooks.View != nullptr)
        Hooks.View->InfoPanelChanged();
}
std::string Monitor::Relay::FormatTime(TimeStamp t) const {
    return Hooks.View != nullptr ? Hooks.View->FormatTime(t) : std::string();
}
std::string Monitor::Relay::FormatDate(TimeStamp t) const {
    return Hooks.View != nullptr ? Hooks.View->FormatDate(t) : std::string();
}

// Stopped is kept in the relay and not in the hooks, so it stays set when AttachWindow replaces
// them. Commands, state changes and the saving of the history all look at it.
void Monitor::Relay::StopRefreshTimer() {
    Stopped = true;
    if (Hooks.Timer != nullptr)
        Hooks.Timer->Stop();
    if (Hooks.App != nullptr)
        Hooks.App->StopRefreshTimer();
}

void Monitor::Relay::Terminate() {
    if (Hooks.App != nullptr)
        Hooks.App->Terminate();
}

// With no box, or once Ending is set, the text goes to stderr and a question counts as No, so
// nothing is agreed to that nobody was asked about.
BoxAnswer Monitor::Relay::Show(BoxKind kind, const std::string& text) {
    if (Hooks.Box != nullptr && !Ending)
        return Hooks.Box->Show(kind, text);
    std::fprintf(stderr, "vantry: %s\n", text.c_str());
    return kind == BoxKind::Question ? BoxAnswer::No : BoxAnswer::Ok;
}

// Without a box the answer is Cancel, unless OK is the only button there is.
BoxAnswer Monitor::Relay::ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) {
    if (Hooks.Box != nullptr)
        return Hooks.Box->ShowWith(kind, buttons, text);
    std::fprintf(stderr, "vantry: %s\n", text.c_str());
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

void Monitor::Relay::Open(bool visible) {
    if (Hooks.ScanProgress != nullptr)
        Hooks.ScanProgress->Open(visible);
}
void Monitor::Relay::SetStatus(const std::string& text) {
    if (Hooks.ScanProgress != nullptr)
        Hooks.ScanProgress->SetStatus(text);
}
void Monitor::Relay::SetDetail(const std::string& text) {
    if (Hooks.ScanProgress != nullptr)
        Hooks.ScanProgress->SetDetail(text);
}
void Monitor::Relay::Hold() {
    if (Hooks.ScanProgress != nullptr)
        Hooks.ScanProgress->Hold();
}
void Monitor::Relay::Close() {
    if (Hooks.ScanProgress != nullptr)
        Hooks.ScanProgress->Close();
}
void Monitor::Relay::Start(int intervalMs) {
    if (Hooks.TrojanTimer != nullptr)
        Hooks.TrojanTimer->Start(intervalMs);
}
void Monitor::Relay::Stop() {
    if (Hooks.TrojanTimer != nullptr)
        Hooks.TrojanTimer->Stop();
}
bool Monitor::Relay::Running() const {
    return Hooks.TrojanTimer != nullptr && Hooks.TrojanTimer->Running();
}
int Monitor::Relay::IntervalMs() const {
    return Hooks.TrojanTimer != nullptr ? Hooks.TrojanTimer->IntervalMs() : 0;
}
void Monitor::Relay::SetScanIndicator(IndicatorColour colour) {
    if (Hooks.ScanIndicator != nullptr)
        Hooks.ScanIndicator->SetScanIndicator(colour);
}

PasswordEntry Monitor::Relay::Ask() {
    return Hooks.Prompt != nullptr ? Hooks.Prompt->Ask() : PasswordEntry{};
}

// One lock covers both the log pointer and the waiting lines, so a line cannot slip in between the
// check and an AttachLog on another thread. Once the waiting list is full the later lines are
// dropped and the earliest ones stay.
void Monitor::Relay::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (log_ != nullptr) {
        log_->Line(text);
    } else if (waiting_.size() < kMaxWaitingLines) {
        waiting_.push_back(text);
    }
}

// The waiting lines are written under the same lock that Line takes, so they come before any new
// line. A null log makes later lines wait again for the next one attached.
void Monitor::Relay::AttachLog(ILog* log) {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_ = log;
    if (log_ == nullptr)
        return;
    for (const std::string& line : waiting_)
        log_->Line(line);
    waiting_.clear();
}

// ---------------------------------------------------------------------------------------------
// Construction

Monitor::Monitor(MonitorFacilities f)
    : clock_(f.Clock),
      dispatch_(f.Dispatch),
      sound_(f.Sound),
      source_(f.Source),
      ownAdmin_(f.Admin ? nullptr : std::make_unique<SmbAdminShare>()),
      admin_(f.Admin ? *f.Admin : *ownAdmin_),
      clientAddresses_(f.ClientAddresses),
      hostNames_(f.HostNames),
      localViaAgent_(f.LocalViaAgent),
      stateWake_(f.StateWake),
      stateFolder_(std::move(f.StateFolder)),
      systemLog_(f.SystemLog),
      programDir_(Or(std::move(f.ProgramDir), &ProgramDir)),
      systemDir_(FolderOf(Or(f.SettingsFile, &SettingsFile))),
      ownEntries_(f.StartupEntries != nullptr
                      ? nullptr
                      : std::make_unique<LinuxStartupEntries>(StartupPlaces::FromEnvironment(), runner_)),
      entries_(f.StartupEntries != nullptr ? *f.StartupEntries : *ownEntries_),
      ownShutdown_(f.Shutdown != nullptr ? nullptr : std::make_unique<NoShutdown>()),
      shutdown_(f.Shutdown != nullptr ? *f.Shutdown : *ownShutdown_),
      store_(Or(std::move(f.SettingsFile), &SettingsFile)),
      live_(store_),
      netTools_(std::make_unique<NetTools>(NetToolsEnv{
          dispatch_, clock_, relay_, relay_, relay_,
          [this] { return relay_.Hooks.LogLines ? relay_.Hooks.LogLines() : std::vector<std::string>{}; },
          // The alarm sounds whatever "Sound when new connection" says.
          [this] {
              PlayAlertSound(sound_, live_.Options().Standard, live_.Options().SoundFile);
              Notify("NetBus decoy", "Something connected to TCP port 12345; see the main log.");
          },
          netSettings_, f.Echo, IcmpNames{f.HostAddresses, f.HostNames}, f.Connector, f.Listener, programDir_,
          [this] {
              if (relay_.Hooks.ClearWhoisQuery)
                  relay_.Hooks.ClearWhoisQuery();
          }})),
      model_(relay_, ServerContext{source_, {}, {}, {}}),
      panels_(model_, relay_, clock_),
      addressWorkers_(clientAddresses_ != nullptr || hostNames_ != nullptr
                          ? std::make_unique<TIPThreadFactory>(
                                model_.ServerList, AddressEnv{dispatch_, clientAddresses_, hostNames_,
                                                              [this](TUser& user) { AddressFound(user); }})
                          : nullptr),
      cycle_(model_, panels_, TickEnv{relay_, relay_, sound_, clock_, dispatch_, relay_}, live_.Tick(),
             addressWorkers_.get()),
      engine_(KickEnv{model_, relay_, relay_, clock_, relay_}, live_.Kick(), &kickList_),
      computers_(ComputersEnv{model_, relay_, relay_, dispatch_, admin_, relay_, {}}),
      trojanTimer_(relay_, relay_),
      ownPrograms_(f.RunningPrograms ? nullptr : std::make_unique<ProcRunningPrograms>()),
      runningPrograms_(f.RunningPrograms ? *f.RunningPrograms : *ownPrograms_),
      trigger_(engine_, programs_, runningPrograms_),
      options_(live_, programs_, ipFilter_,
               OptionsHooks{[](bool on) { return SetRunAtStartup(on); }, [this] { TellMain(); },
                            [this](int ms) {
                                if (relay_.Hooks.Timer != nullptr)
                                    relay_.Hooks.Timer->SetInterval(ms);
                            }}) {
    cycle_.ApplyDisconnectRules = [this] { engine_.ApplyDisconnectRules(); };
    // The other half of this gate is in RunNow: what a read brought is held back while a command
    // runs or an agent request waits, because applying it could change the trees under them.
    // RunNow calls Resume once both counts are back to zero.
    cycle_.MayApply = [this] { return agentWaits_ == 0 && inCommand_ == 0; };
    cycle_.Idle = [this] { RunWaitingCommands(); };
    cycle_.Applied = [this] {
        // Works once for each time FirstActivation sets the flag. Later ticks find it false and
        // leave the timer alone.
        if (!timerAfterTick_)
            return;
        timerAfterTick_ = false;
        if (!relay_.Stopped && !ended_ && relay_.Hooks.Timer != nullptr)
            relay_.Hooks.Timer->Start(live_.Options().Refresh);
    };
    // Applying the settings: the scanner's step whole (timer, "Trojan Scanner:" text, log line).
    TellMainHooks.ApplyTrojanScan = [this](bool autoScan, int seconds) {
        trojanTimer_.Apply(autoScan, seconds);
        if (relay_.Hooks.SetIndicator)
            relay_.Hooks.SetIndicator(Indicator::TrojanScanner, autoScan ? "Active" : "Disabled");
        relay_.Line(autoScan ? kAutoScanActivated : kAutoScanDisabled);
    };
    // The options dialog from the View menu has closed: the timer only.
    TellMainHooks.AfterOptionsDialog = [this](bool autoScan, int seconds) {
        trojanTimer_.Apply(autoScan, seconds);
    };
    cycle_.Log = &relay_;
    computers_.Log = &relay_;
    // This computer added by hand is read through its agent from the start, so that nothing (the
    // server list showing its shares) asks Samba directly where it cannot be read.
    computers_.Added = [this](ServerNodeT& node) { PrepareLocalComputer(node); };
    cycle_.Security = f.Security;
    engine_.Security = f.Security;
    cycle_.NewConnection = [this](const std::string& text) { Notify("New connection", text); };
    engine_.Disconnected = [this](const KickReport& report) {
        // A disconnect by hand gives no notification: the user who asked for it already knows.
        if (report.RuleName != TKickEngine::kRuleByHand)
            Notify("Client disconnected", KickLogLine(report));
    };
    model_.Context.Log = &relay_;
    // EndRun and the destructor signal this pipe, which is how an agent exchange that is still
    // waiting learns that the run ends.
    model_.Context.EndFd = endPipe_.ReadEnd();
    model_.Context.LocalAgentSocket = std::move(f.LocalAgentSocket);
    if (netTools_->HasDecoy())
        TellMainHooks.ApplyNetBus = [this] { netTools_->TellMain(); };
    engine_.IPFilter = &ipFilter_;
    // Asked here, before the options are loaded or anything is saved, because the file may exist
    // afterwards. LoadOptions uses the answer to decide on the first-start log line.
    freshSettings_ = access(store_.Path().c_str(), F_OK) != 0;
    // Decided once: where the programs cannot be listed, the trigger never runs.
    if (runningPrograms_.Available())
        engine_.ProgramTrigger = &trigger_;
    cycle_.OpenFileCount = 0;
    model_.FormerUserCount = 0;
    // Comes last because it writes into computers_ and model_ and sends the waiting log lines on,
    // so all of them must be set up by now.
    AttachWindow(std::move(f.Window));
}

// The state watch is emptied because its callback holds this object. Finish saves before the
// window's hooks are dropped. The connection history is not written from here; that is left to
// EndRun, which must have been called before.
Monitor::~Monitor() {
    endPipe_.Signal();
    if (stateWake_ != nullptr)
        stateWake_->Watch({}, {});
    Finish();
    DetachWindow();
}

// The hooks are stored first, since the log and the server list are then taken from them. Lines
// logged before there was a window reach its log here.
void Monitor::AttachWindow(WindowHooks hooks) {
    relay_.Hooks = std::move(hooks);
    relay_.AttachLog(relay_.Hooks.Log);
    computers_.List = relay_.Hooks.ServerList;
    // The refresh cycle and the agent connections mark the rows too.
    model_.Context.RowMark = computers_.List.Mark;
}

void Monitor::DetachWindow() {
    waiting_.clear();  // they belong to the window that goes
    model_.Context.PendingEvents = {};
    model_.Context.RowMark = {};
    computers_.List = {};
    // The log is let go before the hooks are cleared, so a line from another thread waits in the
    // relay and does not go to a log that is about to disappear.
    relay_.AttachLog(nullptr);
    relay_.Hooks = {};
}

// ---------------------------------------------------------------------------------------------
// Start-up

void Monitor::Create() {
    // First the trojan scanner, which deletes what an earlier removal left pending.
    trojanCheck_ = MakeTrojanCheck();
    // These hooks look at the relay when they are called, not now, so the page follows whichever
    // window is attached at that moment.
    TTrojansPage::Hooks pageHooks;
    pageHooks.ShowTrojansTab = [this] {
        if (relay_.Hooks.ShowTrojansPage)
            relay_.Hooks.ShowTrojansPage();
    };
    pageHooks.Changed = [this] {
        if (relay_.Hooks.TrojansPageChanged)
            relay_.Hooks.TrojansPageChanged();
    };
    trojansPage_ = std::make_unique<TTrojansPage>(*trojanCheck_, relay_, std::move(pageHooks));
    live_.LoadMainWindow();

    model_.SetCurrentUserCount(0);
    model_.UpdateAppIcon();
    relay_.SetStatusPanel(1, "Number of current users: 0");
    cycle_.StartupCountShown = true;
    cycle_.ShownUserCount = 1000;
    cycle_.ShownOpenFileCount = 1000;

    kickList_.Load(programDir_ + "/" + kKickListFileName);
    // WhoToKick is turned into the engine's mode on the next line, so the stored value has to be
    // loaded first. Finish makes the same conversion the other way round.
    live_.LoadKick();
    engine_.SetDisconnectMode(static_cast<DisconnectMode>(live_.WhoToKick));

    // The history is loaded before PendingEvents is set, so an agent request made while a computer
    // is being restored does not run the window's events in the middle of the load. The result is
    // kept because SaveHistory needs it in EndRun.
    HistoryHooks hooks;
    hooks.FileImage = [this](const std::string& path) { return relay_.FileTypeImage(path); };
    hooks.ComputerRestored = [this](ServerNodeT& node) { RestoreComputer(node); };
    historyLoad_ = LoadHistory(model_, programDir_, relay_, hooks);
    if (engine_.ProgramTrigger == nullptr)
        relay_.Show(BoxKind::Error, kNoProgramListing);

    // From now on a request to an agent lets the window's events through while it waits (the
    // commands among them wait: Busy).
    model_.Context.PendingEvents = [this] {
        // A count and not a flag, because an event handled here may itself wait for an agent. When
        // the inner wait ends the count goes from 2 to 1, and Busy stays true until the outer one
        // has its reply.
        ++agentWaits_;
        if (relay_.Hooks.ProcessPendingEvents)
            relay_.Hooks.ProcessPendingEvents();
        --agentWaits_;
    };
    // From here on the files count as read. Without this mark neither EndRun nor Finish writes
    // anything, so a run that ended early cannot replace them with empty lists.
    created_ = true;
}

// Create must have run before: the first-start line names the engine's mode, which is set there.
// The timer only gets its interval here; it is started after the first tick has been applied.
void Monitor::LoadOptions() {
    live_.LoadOptions([](bool launch) { SetRunAtStartup(launch); });
    if (relay_.Hooks.Timer != nullptr)
        relay_.Hooks.Timer->SetInterval(live_.Options().Refresh);
    programs_.Load(programDir_ + "/" + kProgramListFileName);
    ipFilter_.Load(programDir_ + "/" + kIPFilterFileName);
    if (freshSettings_)
        relay_.Line(
            FirstStartLine(engine_.Mode(), live_.Options().Idle, live_.Options().MaxNumber, store_.Path()));
}

// Zero stands for no limit in both numbers. With the mode KickList, idle 0 and maxNumber 5 the
// line says "disconnect mode Use List, no idle limit, at most 5 clients at once".
std::string FirstStartLine(DisconnectMode mode, int idle, int maxNumber, const std::string& settingsFile) {
    const std::string modeText = mode == DisconnectMode::KickAll
                                     ? "Disconnect All (every client is disconnected)"
                                 : mode == DisconnectMode::KickList ? "Use List"
                                                                    : "OFF";
    const std::string idleText =
        idle == 0 ? "no idle limit" : "idle clients disconnected after " + std::to_string(idle) + " minutes";
    const std::string maxText =
        maxNumber == 0 ? "no maximum" : "at most " + std::to_string(maxNumber) + " clients at once";
    return "No settings file yet (" + settingsFile + "): disconnect mode " + modeText + ", " + idleText +
           ", " + maxText +
           "; change them under View > Disconnect... and View > Options... (\"Disconnect\" page)";
}

// The choice goes both into the live options, so that a later save does not bring the old value
// back, and straight into its own key, so that it is stored without waiting for the end of the
// run.
void Monitor::ShowToolbar(bool on) {
    OptionValues o = live_.Options();
    o.Toolbar = on;
    live_.SetOptions(o);
    store_.WriteBool("View", "Toolbar", on);
}

void Monitor::ShowStatusbar(bool on) {
    OptionValues o = live_.Options();
    o.Statusbar = on;
    live_.SetOptions(o);
    store_.WriteBool("View", "Statusbar", on);
}

void Monitor::OptionsDialogClosed() {
    const OptionValues& o = live_.Options();
    if (TellMainHooks.AfterOptionsDialog)
        TellMainHooks.AfterOptionsDialog(o.AutoScan, o.Interval);
}

void Monitor::SaveMainWindowPlace(const WindowPlace& place) {
    live_.MainWindow = place;
    live_.SaveMainWindow();
}

void Monitor::TellMain() {
    MainTargets targets{relay_};
    // The hooks are copied at each call, so one that was set or replaced since the last call takes
    // effect. An empty one is passed on empty.
    targets.ApplyNetBus = TellMainHooks.ApplyNetBus;
    targets.StartNetBus = TellMainHooks.StartNetBus;
    targets.StopNetBus = TellMainHooks.StopNetBus;
    targets.ApplyTrojanScan = TellMainHooks.ApplyTrojanScan;
    targets.SetIndicator = [this](Indicator which, const std::string& text) {
        if (relay_.Hooks.SetIndicator)
            relay_.Hooks.SetIndicator(which, text);
    };
    // The namespace must be written out: inside the class the plain name finds this method, not
    // the free function.
    vantry::TellMain(live_, targets);
}

// Opens the way for StateChanged and lets boxes be shown again by clearing Ending. The timer flag
// has to be set before the tick, because Applied reads it and a tick applied at once would
// otherwise leave the timer stopped. FollowState then begins the watch.
void Monitor::FirstActivation() {
    activated_ = true;
    endingSession_ = relay_.Ending = false;
    // The timer starts once that tick's rules have run.
    timerAfterTick_ = true;
    cycle_.RefreshTimerTimer();
    FollowState();
}

void Monitor::ActivationDone() {
    if (model_.TreeViewCurrent.NodeCount() == 0)
        relay_.Line(kAddComputerHint);
}

// Returns true when there is nothing more to wait for and false when the shares could not be read
// yet, so the caller can try again.
bool Monitor::LookAtLocalShares() {
    // The program is ending: nothing more to wait for.
    if (ended_ || relay_.Stopped)
        return true;
    // The empty name is this computer. When it is in the list its own server object is asked,
    // which may go through the agent; otherwise the source is read directly.
    ServerNodeT* local = FindServerNode(model_.ServerList, "");
    TServer* server = local != nullptr ? local->Server.get() : nullptr;
    // Not watched, and not readable without its agent: there is nobody to wait for.
    if (server == nullptr && (localViaAgent_ || source_ == nullptr))
        return true;
    const std::int32_t n = server != nullptr ? SharesInit(*server, nullptr) : source_->SharesInit(nullptr);
    // A negative result means nothing was opened, so there is no SharesExit to pair with it. From
    // here on each successful SharesInit is released by the same object that made it.
    if (n < 0)
        return false;
    const std::int32_t released = server != nullptr ? SharesExit(*server) : source_->SharesExit();
    if (released == -1)
        cycle_.DiagnosticStop("Debug: SharesExit");
    return true;
}

// The order matters for this computer: the way it is read must be settled by PrepareLocalComputer
// before ADMINConnect uses the node.
void Monitor::RestoreComputer(ServerNodeT& node) {
    SetServerOnline(node, true, relay_, computers_.List.Mark);
    PrepareLocalComputer(node);
    ADMINConnect(computers_, node);
}

// Does nothing for a node with a name or without a server object, so callers may pass any
// computer.
void Monitor::PrepareLocalComputer(ServerNodeT& node) {
    if (!node.Name.empty() || !node.Server)
        return;
    // Whatever the history says: this run decides how this computer is read.
    node.Server->ViaAgent = localViaAgent_;
    if (localViaAgent_)
        EnsureAgentConnection(node, dispatch_);
}

// ---------------------------------------------------------------------------------------------
// The trojan scanner

std::unique_ptr<TTrojanCheck> Monitor::MakeTrojanCheck() {
    // Makes a new checker at each call: Create keeps one for the page and the timer, and the
    // start-up scan uses another for itself. The hooks ask for the options when they run, so a
    // changed sound or RegCheck setting counts without building a new checker.
    TrojanFolders folders = TrojanFolders::Default(programDir_, systemDir_);
    TrojanFacilities f{entries_, relay_, shutdown_, clock_, relay_, relay_};
    f.PlayAlert = [this] {
        PlayAlertSound(sound_, live_.Options().Standard, live_.Options().SoundFile);
        Notify("Trojan scanner", "A start-up entry needs your answer.");
    };
    f.BringToFront = [this] {
        if (relay_.Hooks.BringToFront)
            relay_.Hooks.BringToFront();
    };
    f.ScanForUnknown = [this] { return live_.Options().RegCheck; };
    f.FormatDate = [this](TimeStamp t) { return relay_.FormatDate(t); };
    f.FormatTime = [this](TimeStamp t) { return relay_.FormatTime(t); };
    return std::make_unique<TTrojanCheck>(std::move(folders), std::move(f));
}

// A standard exception from a scan ends as an error box here, so it does not reach the timer or
// the menu that started the scan.
void Monitor::RunScan(const std::function<void()>& scan) {
    try {
        scan();
    } catch (const std::exception& e) {
        relay_.Show(BoxKind::Error, e.what());
    }
}

void Monitor::StartupTrojanScan() {
    RunScan([this] {
        const std::unique_ptr<TTrojanCheck> startup = MakeTrojanCheck();
        startup->Scan(true, false);
    });
    // Reached even when the scan failed, since RunScan has already dealt with the exception: one
    // bad start does not switch the automatic scans off.
    trojanTimer_.StartAfterStartupScan(live_.Options().AutoScan, live_.Options().Interval);
}

void Monitor::TrojanTimerTick() {
    if (trojanCheck_)
        RunScan([this] { trojanTimer_.TrojanTimerTimer(*trojanCheck_); });
}

void Monitor::ScanForTrojansNow() {
    if (trojansPage_)
        RunScan([this] { trojansPage_->ScanNowClick(); });
}

// ---------------------------------------------------------------------------------------------
// Commands and the timer

bool Monitor::Busy() const {
    // Fetching is left out on purpose: reads in the background do not make the program busy, they
    // only hold commands back, and CommandsWait adds them.
    return cycle_.Busy() || agentWaits_ > 0;
}

bool Monitor::CommandsWait() const {
    return Busy() || cycle_.Fetching();
}

// A command is dropped after the end, run at once, or queued. Queued commands keep their order: if
// two are waiting and a third arrives when nothing blocks, the third joins the end and
// RunWaitingCommands then runs all three, oldest first.
void Monitor::RunCommand(const std::function<void()>& command) {
    if (ended_ || relay_.Stopped)
        return;
    // The usual read is short: a command that finds one running waits for it a little, the
    // window's events held no longer than a frame or two, before it is queued.
    if (inCommand_ == 0 && waiting_.empty() && !Busy() && cycle_.Fetching())
        cycle_.Settle(kCommandGrace);
    // A command inside another runs at once (as part of it) unless the reads must end first.
    if (CommandsWait() || (inCommand_ == 0 && !waiting_.empty())) {
        // When the queue is full the new command is the one dropped; those already waiting keep
        // their places.
        if (waiting_.size() < kMaxWaitingCommands)
            waiting_.push_back(command);
        if (inCommand_ == 0)
            RunWaitingCommands();
        return;
    }
    RunNow(command);
    // Letting events through during an agent request may have queued further commands; they get
    // their turn now that this one is done.
    RunWaitingCommands();
}

// Counting the depth tells a command inside another from an outer one. Only when the outermost has
// ended, and no agent request waits, may the cycle go on with what MayApply held back.
void Monitor::RunNow(const std::function<void()>& command) {
    ++inCommand_;
    cycle_.RunGuarded(command);
    --inCommand_;
    if (inCommand_ == 0 && agentWaits_ == 0)
        cycle_.Resume();
}

void Monitor::RunWaitingCommands() {
    // Tested afresh on each round, because a command may end the run, start a read or add to the
    // queue.
    while (!waiting_.empty()) {
        if (ended_ || relay_.Stopped) {
            waiting_.clear();
            return;
        }
        if (CommandsWait() || inCommand_ > 0)
            return;
        // Taken out of the queue before it runs, since the command may itself change the queue,
        // and a nested call must not find it there again.
        const std::function<void()> command = std::move(waiting_.front());
        waiting_.pop_front();
        RunNow(command);
    }
}

void Monitor::TimerTick() {
    // A command's request is waiting for its reply; the tick would interleave with it.
    if (agentWaits_ == 0) {
        // Commands that waited go first; the tick is dropped while they still wait.
        RunWaitingCommands();
        if (waiting_.empty())
            cycle_.RefreshTimerTimer();
    }
    // Done even when the tick was dropped, so that a changed folder or a stop is noticed on every
    // call.
    FollowState();
}

// A change on disk counts as an extra tick, but only while the timer would tick as well: a timer
// the user or a stop has switched off is not bypassed. Where there is no timer hook it counts as
// running.
void Monitor::StateChanged() {
    const bool timerRuns = relay_.Hooks.Timer == nullptr || relay_.Hooks.Timer->Active();
    // Nothing new starts once the session ends: the end waits for what runs.
    if (activated_ && timerRuns && !relay_.Stopped && !ended_ && !endingSession_)
        TimerTick();
}

// Calls the watch only when the wanted folder differs from the one already watched, so it is cheap
// after every tick. Once the run has ended or stopped the wanted folder is empty, which takes the
// watch away.
void Monitor::FollowState() {
    if (stateWake_ == nullptr || !stateFolder_)
        return;
    const std::string folder = (ended_ || relay_.Stopped) ? std::string() : stateFolder_();
    if (folder == watchedFolder_)
        return;
    watchedFolder_ = folder;
    if (folder.empty())
        stateWake_->Watch({}, {});
    else
        stateWake_->Watch(folder, [this] { StateChanged(); });
}

void Monitor::ComputerAdded(ServerNodeT& node) {
    PrepareLocalComputer(node);
}

void Monitor::Notify(const std::string& summary, const std::string& body) {
    if (relay_.Hooks.Notifier == nullptr || !live_.Options().Notify)
        return;
    const TimeStamp now = clock_.Now();
    // Times are counted in days, so 60.0 / 86400.0 is one minute. The minute starts with its first
    // notification: after one at 10:00:30 the count begins again with the first that comes from
    // 10:01:30 on. A clock set back also starts a new minute; otherwise a full count would keep
    // everything silent until the old time was reached again.
    if (now - notifyMinute_ >= 60.0 / 86400.0 || now < notifyMinute_) {
        notifyMinute_ = now;
        notifiedThisMinute_ = 0;
    }
    if (notifiedThisMinute_ >= kMaxNotificationsPerMinute)
        return;
    ++notifiedThisMinute_;
    relay_.Hooks.Notifier->Notify(summary, body);
}

// Finish clears addressesOn_ before it saves the list, so an address found late changes neither
// the list nor the window.
void Monitor::AddressFound(TUser& user) {
    if (!addressesOn_)
        return;
    kickList_.UpdateKickListAddress(user.Name, user.IP);
    if (relay_.Hooks.AddressFound)
        relay_.Hooks.AddressFound(user);
    netTools_->AddressFound(user);
}

// Changes the live options only. The store is not written here; Finish saves the value with the
// other options.
void Monitor::NetSettings::SetWhois(bool on) {
    OptionValues o = live_.Options();
    o.Whois = on;
    live_.SetOptions(o);
}

void Monitor::NetSettings::SetNetBusNetScan(bool on) {
    OptionValues o = live_.Options();
    o.NetBusNetScan = on;
    live_.SetOptions(o);
}

// ---------------------------------------------------------------------------------------------
// The end of the run

bool Monitor::CloseQuery() {
    // The session does not wait for an answer. Otherwise only Yes closes, and since Show answers
    // No where it has no box, a run without one stays open.
    if (endingSession_)
        return true;
    return relay_.Show(BoxKind::Question, kCloseQuestion) == BoxAnswer::Yes;
}

bool Monitor::EndRun() {
    // A second call does no work and repeats the first result, so a failed save is still reported
    // as failed.
    if (ended_)
        return !saveFailed_;
    // Set first: a box below lets events through, and a second end must not write again.
    ended_ = true;
    // Reads still running end unseen; nothing is applied after the history. Their agent
    // exchanges give up now, and the history is written only once no read still uses a computer.
    endPipe_.Signal();
    // The order shortens the wait: the signal makes agent exchanges give up, Stop ends the cycle,
    // and Settle then gives the remaining reads up to 20 seconds.
    cycle_.Stop();
    cycle_.Settle(std::chrono::seconds(20));
    waiting_.clear();
    // With ended_ set this asks for no folder, which removes the state watch.
    FollowState();
    // After a diagnostic stop the files stay as the run found them; before Create nothing was
    // read that could be written back.
    if (!created_ || relay_.Stopped)
        return true;
    HistoryHooks hooks;
    hooks.StopTimer = [this] {
        if (relay_.Hooks.Timer != nullptr)
            relay_.Hooks.Timer->Stop();
    };
    hooks.RestoreWindow = [this] {
        if (relay_.Hooks.RestoreWindow)
            relay_.Hooks.RestoreWindow();
    };
    const HistorySave saved =
        SaveHistory(model_, cycle_, programDir_, live_.Options().Count, hooks, historyLoad_);
    if (saved)
        return true;
    saveFailed_ = true;
    const std::string text =
        "The connection history could not be written to " + programDir_ + " (" + saved.Error + ").";
    // Written to stderr and the system log before any box, so the message is kept even if nobody
    // answers the box. While the session ends there is no box at all, as it would hold up the end.
    std::fprintf(stderr, "vantry: %s\n", text.c_str());
    std::fflush(stderr);
    if (systemLog_ != nullptr)
        systemLog_->Error(text);
    if (!endingSession_ && relay_.Hooks.Box != nullptr)
        relay_.Show(BoxKind::Error, text);
    return false;
}

// The destructor calls this too; finished_ makes sure that an earlier call and that one save only
// once.
void Monitor::Finish() {
    if (finished_)
        return;
    finished_ = true;
    // Nothing was read: writing now would replace the mode and the list with empty ones.
    if (!created_)
        return;
    addressesOn_ = false;
    // Also a mode the program trigger set is kept.
    live_.WhoToKick = static_cast<int>(engine_.Mode());
    live_.SaveKick();
    kickList_.Save(programDir_ + "/" + kKickListFileName);
    // The program list and the address filter are handed over as a callback, so that SaveOptions
    // decides when they are written along with the options.
    live_.SaveOptions([this] {
        programs_.Save(programDir_ + "/" + kProgramListFileName);
        ipFilter_.Save(programDir_ + "/" + kIPFilterFileName);
    });
}

}  // namespace vantry
