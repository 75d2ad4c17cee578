#pragma once
// Notifications through the freedesktop notification service (org.freedesktop.Notifications) on
// the session bus, sent without waiting for a reply.
#include <QDBusMessage>
#include <QString>
#include <string>

#include "platform/Notifier.h"

namespace vantry {

// The longest summary and body sent; longer texts are cut with an ellipsis.
inline constexpr int kMaxNotificationSummary = 80;
inline constexpr int kMaxNotificationBody = 400;

// The Notify call for a summary and a body: application "Vantry", the program's icon name, the
// body escaped (servers may read it as markup), the server's own time-out.
QDBusMessage NotificationMessage(const std::string& summary, const std::string& body);

class DbusNotifier final : public INotifier {
  public:
    void Notify(const std::string& summary, const std::string& body) override;
};

}  // namespace vantry
