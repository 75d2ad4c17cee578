// Vantry: watches who uses the SMB shares of this computer and shows them in the main window.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "gui/MainWindow.h"
#include "netinfo/LocalNetAdapter.h"
#include "platform/AlsaSound.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/ProcessRunner.h"
#include "platform/SambaSource.h"

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnEndSignal(int) {
    // Only an async-signal-safe write here; the event loop does the rest.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGHUP (the session ends, the service manager stops us) end the event loop, so
// the program winds down the same way as when its window closes.
bool QuitOnEndSignals(QCoreApplication& app) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char buffer[16];
        while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGHUP, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantry"));
    const bool signalsHandled = QuitOnEndSignals(app);

    vantry::SystemClock clock;
    vantry::Dispatcher dispatcher;
    vantry::AlsaSound sound;
    vantry::PosixProcessRunner runner;
    vantry::TMainForm form(vantry::MainFormFacilities{sound, clock, dispatcher});
    if (!signalsHandled)
        form.Log().Line("SIGTERM and SIGHUP will end the program without winding it down.");

    // An empty configuration path: $VANTRY_SMB_CONF, else Samba's own default.
    vantry::SambaSource samba(runner, form.Log(), {}, vantry::SambaSource::kDefaultToolTimeout);
    vantry::InstallLocalNetAdapter(&samba);
    form.Log().Line("Watching the Samba server of this computer (" + samba.ConfPath() + ").");

    // Stand-in until the dialog that adds computers exists: watch only this computer.
    form.Model().AddComputer("", "", false);

    form.show();
    const int code = QApplication::exec();

    vantry::InstallLocalNetAdapter(nullptr);
    // Nothing a worker still hands over may run once the window is gone.
    dispatcher.Close();
    return code;
}
