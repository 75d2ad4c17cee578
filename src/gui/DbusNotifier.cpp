/*
 * Turns a summary and a body into one D-Bus method call and sends it on the session bus; without a
 * connected bus the notification is dropped silently.
 */
#include "gui/DbusNotifier.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include "core/Escape.h"

namespace vantry {

namespace {

// Control characters are escaped first, so the limit counts the escaped text. With a limit of 80,
// 81 characters become 79 and the ellipsis.
QString Cut(const std::string& text, int most) {
    QString s = QString::fromStdString(EscapeControls(text));
    if (s.size() > most)
        s = s.left(most - 1) + QChar(0x2026);
    return s;
}

}  // namespace

QDBusMessage NotificationMessage(const std::string& summary, const std::string& body) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The service fixes the order and types of these arguments: 0U (unsigned) replaces no earlier
    // notification. The body is HTML-escaped after the cut, so no entity is split.
    message << QStringLiteral("Vantry") << 0U << QStringLiteral("vantry")
            << Cut(summary, kMaxNotificationSummary) << Cut(body, kMaxNotificationBody).toHtmlEscaped()
            << QStringList() << QVariantMap() << -1;
    return message;
}

void DbusNotifier::Notify(const std::string& summary, const std::string& body) {
    // send() queues the call and returns: the reply (the notification's id) is not wanted.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.send(NotificationMessage(summary, body));
}

}  // namespace vantry
