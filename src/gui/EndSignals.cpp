#include "gui/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace vantry {

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalled = 0;

extern "C" void OnEndSignal(int) {
    // Only async-signal-safe work here; the event loop does the rest.
    const int saved = errno;
    signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
    errno = saved;
}

// One notifier for the process; a new route replaces its handler.
QPointer<QSocketNotifier>& Notifier() {
    static QPointer<QSocketNotifier> notifier;
    return notifier;
}

}  // namespace

bool CatchEndSignals() {
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGHUP, &action, nullptr) == 0;
}

bool EndSignalled() {
    return signalled != 0;
}

void RouteEndSignals(QObject& context, std::function<void()> onEnd) {
    if (signalPipe[0] < 0)
        return;
    delete Notifier().data();
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &context);
    Notifier() = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, &context, [onEnd = std::move(onEnd)] {
        char buffer[16];
        while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        onEnd();
    });
}

void CloseModalBoxes() {
    // Each box hidden leaves the modal stack; the bound keeps a box that will not go from
    // holding us here.
    for (int i = 0; i < 32; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->escapeButton() != nullptr) {
            box->escapeButton()->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
}

}  // namespace vantry
