/*
 * Asks the desktop's file manager over D-Bus to show a properties sheet, and turns a failure into
 * a text for the user. The call is asynchronous: a watcher receives the answer, restores the
 * cursor and passes an error through FailureText to the callback, if one was given. Paths that are
 * not absolute end the request before the bus is touched.
 */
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

std::string DbusItemProperties::FailureText(const std::string& path, const QString& errorName,
                                            const QString& message) {
    // An empty error name stands for a missing bus connection, which is how ShowItemProperties
    // calls this when nothing could be sent.
    if (errorName.isEmpty())
        return "The properties of " + path +
               " cannot be shown: there is no session bus (Vantry runs outside a desktop session, or under "
               "sudo without it). Look at the folder in your file manager.";
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
        return "The properties of " + path +
               " cannot be shown: no file manager offers its properties sheet over D-Bus "
               "(org.freedesktop.FileManager1). Install one that does (Nautilus, Nemo, Caja, Dolphin), or "
               "look "
               "at the folder in your file manager.";
    // Other errors, a time-out among them, are quoted by name, with at most 200 characters of the
    // message.
    return "The file manager did not show the properties of " + path + " (" + errorName.toStdString() +
           (message.isEmpty() ? std::string() : ": " + message.left(200).toStdString()) + ").";
}

void DbusItemProperties::ShowItemProperties(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return;
    if (!bus_.isConnected()) {
        if (failed_)
            failed_(FailureText(path, {}, {}));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kMethod);
    call << UrisOf(path) << StartupId();
    // Override cursors stack in Qt, so this one needs exactly one restore, done in the handler
    // below. The early returns above come before it and leave the cursor alone.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The watcher has no parent and frees itself in the handler. The handler captures copies of
    // the callback and the path, not this object, so it still works if the object is gone by then.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kTimeoutMs));
    // Every answer, an error or the time-out included, ends the busy cursor; an error says why.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [failed = failed_, path](QDBusPendingCallWatcher* w) {
                         QGuiApplication::restoreOverrideCursor();
                         if (w->isError() && failed)
                             failed(FailureText(path, w->error().name(), w->error().message()));
                         w->deleteLater();
                     });
}

}  // namespace vantry
