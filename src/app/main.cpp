// Vantry: watches who uses the SMB shares of this computer and shows them in the main window.
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/DbusNotifier.h"
#include "gui/EndSignals.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageBox.h"
#include "monitor/Monitor.h"
#include "netinfo/AddressThread.h"
#include "netinfo/AgentConnection.h"
#include "platform/AlsaSound.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/HostAddress.h"
#include "platform/IcmpEcho.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"
#include "platform/SecurityLog.h"
#include "platform/Shutdown.h"
#include "platform/SingleInstance.h"
#include "platform/StartupEntries.h"
#include "platform/StateWake.h"
#include "platform/SystemLog.h"
#include "platform/TcpConnect.h"
#include "platform/TcpListener.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer, so the locking inside it is invisible and its own worker
// threads look racy. A race with a Qt frame on either side goes unreported; all others still count.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n";
}
#endif

namespace {

// A development aid: with VANTRY_WATCH_LOCAL=1 a start whose history holds no computer watches
// this one without it being added in the window first (the demo and the tests start so).
bool WatchLocalWhenNoneKnown(vantry::ConnectionModel& model, bool viaAgent) {
    if (qEnvironmentVariable("VANTRY_WATCH_LOCAL") != QLatin1String("1") || model.ServerList != nullptr)
        return false;
    model.AddComputer("", "", viaAgent);
    return true;
}

// The monitor already asks Samba while the window is being made (the computers of the history
// are checked, their shares listed): what Samba has to say waits for the monitor's log.
class StartupLog final : public vantry::ILog {
  public:
    void Line(const std::string& text) override {
        if (target_ != nullptr) {
            target_->Line(text);
        } else {
            waiting_.push_back(text);
        }
    }
    void Attach(vantry::ILog& target) {
        target_ = &target;
        for (const std::string& line : waiting_)
            target.Line(line);
        waiting_.clear();
    }

  private:
    vantry::ILog* target_ = nullptr;
    std::vector<std::string> waiting_;
};

// Tests: VANTRY_DEBUG_PAUSE_BEFORE_WINDOW=1 holds the start (at most 30 s) where the window is
// about to be made, so that the end of the session can be shown to work there too.
void PauseBeforeWindowForTests(QApplication& app) {
    if (qEnvironmentVariable("VANTRY_DEBUG_PAUSE_BEFORE_WINDOW") != QLatin1String("1"))
        return;
    std::fprintf(stderr, "vantry: paused before the window\n");
    std::fflush(stderr);
    QEventLoop wait;
    QTimer::singleShot(30000, &wait, &QEventLoop::quit);
    vantry::RouteEndSignals(app, [&wait] { wait.quit(); });
    if (!vantry::EndSignalled())
        wait.exec();
    vantry::RouteEndSignals(app, [] { vantry::CloseModalBoxes(); });
}

// Without a display Qt ends the process from inside its platform plugin, with advice about
// reinstalling that does not fit; one line that says what is missing instead, and exit status 1.
constexpr const char* kNoDisplayAdvice =
    "start it in a desktop session (under sudo, keep DISPLAY and XAUTHORITY), or on a private X display with "
    "scripts/with-x";

bool NoDisplayNamed() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return false;  // offscreen, vnc, ...: no display needed
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QtMessageHandler qtHandler = nullptr;

void WhilePlatformOpens(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "vantry: cannot show the window: the display \"%s\" cannot be opened; %s\n",
                     qgetenv("WAYLAND_DISPLAY").isEmpty() ? qgetenv("DISPLAY").constData()
                                                          : qgetenv("WAYLAND_DISPLAY").constData(),
                     kNoDisplayAdvice);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The plugin's own complaints on the way there belong to the line above.
    if (context.category != nullptr && QByteArray(context.category).startsWith("qt.qpa"))
        return;
    if (qtHandler != nullptr)
        qtHandler(type, context, text);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (NoDisplayNamed()) {
        std::fprintf(stderr, "vantry: cannot show the window: no display (DISPLAY is not set); %s\n",
                     kNoDisplayAdvice);
        return 1;
    }
    // From the first line on, SIGTERM and SIGHUP end the session the orderly way, whatever is under
    // way: until the window takes them over, a box that is open closes and main ends after the
    // step it is in, having written nothing it had not read.
    const bool endSignalsCaught = vantry::CatchEndSignals();
    qtHandler = qInstallMessageHandler(WhilePlatformOpens);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    vantry::RouteEndSignals(app, [] { vantry::CloseModalBoxes(); });

    // One copy per executable name, before anything else is set up. The lock is held until the
    // process ends, however it ends.
    const vantry::SingleInstance instance(vantry::InstanceName(vantry::ExecutablePath()));
    if (!instance.Error().empty()) {
        const std::string text = "Vantry cannot start: " + instance.Error() + ".";
        std::fprintf(stderr, "vantry: %s\n", text.c_str());
        vantry::QtMessageBox(nullptr).Show(vantry::BoxKind::Error, text);
        return 1;
    }
    if (!instance.Acquired()) {
        vantry::QtMessageBox(nullptr).Show(vantry::BoxKind::Information, "Instance already running!");
        return 0;
    }
    PauseBeforeWindowForTests(app);
    if (vantry::EndSignalled())
        return 0;

    QApplication::setApplicationName(QStringLiteral("Vantry"));
    // The window lives in the tray much of the time; the program ends when it closes, not when
    // the last window on the screen goes.
    QApplication::setQuitOnLastWindowClosed(false);
    // File-type pictures where the desktop names no icon theme of its own.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    // Only root can read Samba's state; anybody else watches this computer through its agent.
    const bool localViaAgent = ::geteuid() != 0;

    vantry::SystemClock clock;
    vantry::Dispatcher dispatcher;
    vantry::AlsaSound sound;
    vantry::PosixProcessRunner runner;
    // Empty configuration paths: $VANTRY_SMB_CONF, else Samba's own default.
    vantry::SmbStatusAddressSource clientAddresses(runner);
    vantry::AresHostNameResolver hostNames;
    // Trace route, whois and the NetBus decoy.
    vantry::LinuxEchoService echo;
    vantry::AresHostAddressResolver hostAddresses;
    vantry::PosixTcpConnector connector(hostAddresses);
    vantry::PosixTcpListener listener(dispatcher);
    StartupLog sambaLog;
    vantry::SambaSource samba(runner, sambaLog, {}, vantry::SambaSource::kDefaultToolTimeout);
    // A connection that starts between two ticks wakes the refresh (when Vantry reads Samba itself).
    vantry::InotifyStateWake stateWake(dispatcher, samba.Tools().smbd);
    vantry::MonitorFacilities facilities{clock, dispatcher, sound};
    facilities.Source = &samba;
    if (!localViaAgent) {
        facilities.StateWake = &stateWake;
        facilities.StateFolder = [&samba] { return samba.ConnectionFolder(); };
    }
    facilities.ClientAddresses = &clientAddresses;
    facilities.HostNames = &hostNames;
    facilities.Echo = &echo;
    facilities.HostAddresses = &hostAddresses;
    facilities.Connector = &connector;
    facilities.Listener = &listener;
    facilities.LocalViaAgent = localViaAgent;
    if (localViaAgent)
        facilities.LocalAgentSocket = vantry::AgentSocketPath();
    // This machine's start-up entries; VANTRY_STARTUP_ROOT (tests) names a tree that stands for
    // its system folders. A scripted run (its boxes answered) changes start-up entries only there,
    // and never switches the computer off.
    vantry::StartupPlaces startupPlaces = vantry::StartupPlaces::FromEnvironment();
    const QString startupRoot = qEnvironmentVariable("VANTRY_STARTUP_ROOT");
    if (startupRoot.startsWith(QLatin1Char('/')))
        startupPlaces.SystemRoot = startupRoot.toStdString();
    const bool scripted = qEnvironmentVariableIsSet(vantry::kAnswerBoxesVariable);
    vantry::LinuxStartupEntries startupEntries(startupPlaces, runner);
    vantry::ReadOnlyStartupEntries readOnlyEntries(startupEntries);
    facilities.StartupEntries = scripted && startupPlaces.SystemRoot.empty()
                                    ? static_cast<vantry::IStartupEntries*>(&readOnlyEntries)
                                    : &startupEntries;
    vantry::LogindShutdown shutdown;
    facilities.Shutdown = scripted ? nullptr : &shutdown;
    vantry::JournalLog journal;
    facilities.SystemLog = &journal;
    vantry::JournalSecurityLog securityJournal("vantry");
    facilities.Security = &securityJournal;
    // Off once the monitor, whose end pipe it watches, is gone.
    struct CancelOff {
        vantry::PosixProcessRunner& runner;
        ~CancelOff() { runner.SetCancelFd(-1); }
    } const cancelOff{runner};
    vantry::Monitor monitor(std::move(facilities));
    // From the end of the run on, a tool still running ends at once: a big server's listing may
    // be given a minute, and the end waits for the reads in flight.
    runner.SetCancelFd(monitor.Model().Context.EndFd);
    // While the window is made: a box of the start-up answers itself once the session ends.
    vantry::RouteEndSignals(app, [&monitor] {
        monitor.SessionEnds();
        vantry::CloseModalBoxes();
    });
    if (vantry::EndSignalled())
        monitor.SessionEnds();
    sambaLog.Attach(monitor.Log());
    vantry::DbusNotifier notifier;
    vantry::MainFormFacilities windowFacilities;
    windowFacilities.Notifier = &notifier;
    vantry::TMainForm form(monitor, std::move(windowFacilities));
    // The options window reads these when it is created; until it exists, here.
    form.LoadOptions();
    // Then the start-up trojan scan, with its progress window, and the scan timer.
    monitor.StartupTrojanScan();

    // The session ends: no question, the history is written, the program ends.
    vantry::RouteEndSignals(form, [&form] { form.EndSession(); });
    if (!endSignalsCaught)
        form.Log().Line("SIGTERM and SIGHUP will end the program without writing the history.");
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                     [&form](QSessionManager&) { form.EndSession(); });
    // A failed final save shows in the exit status too, for whoever ended the program.
    const auto exitStatus = [&monitor, &dispatcher](int code) {
        // Nothing a worker still hands over may run once the window is gone.
        dispatcher.Close();
        return code == 0 && monitor.SaveFailed() ? 1 : code;
    };
    // It came while the window was being made (a box of the start-up may have been open).
    if (vantry::EndSignalled()) {
        form.EndSession();
        return exitStatus(0);
    }

    if (localViaAgent)
        form.Log().Line("This computer is watched through its agent at " + vantry::AgentSocketPath() + ".");
    if (WatchLocalWhenNoneKnown(monitor.Model(), localViaAgent))
        form.Log().Line("Watching the Samba server of this computer (" + samba.ConfPath() + ").");

    // Whatever show state the program was started with: shown normally, and the first
    // activation takes it to the tray.
    form.show();
    return exitStatus(QApplication::exec());
}
