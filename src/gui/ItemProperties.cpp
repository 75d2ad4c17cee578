#include "gui/ItemProperties.h"

#include <QCursor>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QGuiApplication>
#include <QUrl>

namespace vantry {

QStringList DbusItemProperties::UrisOf(const std::string& path) {
    return {QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded)};
}

void DbusItemProperties::ShowItemProperties(const std::string& path) {
    if (path.empty() || path.front() != '/' || !bus_.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kMethod);
    call << UrisOf(path) << StartupId();
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kTimeoutMs));
    // Every answer, an error or the time-out included, ends the busy cursor; none is reported.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        QGuiApplication::restoreOverrideCursor();
        w->deleteLater();
    });
}

}  // namespace vantry
