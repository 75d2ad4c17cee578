#pragma once
// The desktop's properties sheet of a shared folder, shown by the file manager.
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>

namespace vantry {

class IItemProperties {
  public:
    virtual ~IItemProperties() = default;
    // Shows the properties of the folder (or file) at that path. A path that is not absolute
    // (a print queue's name) is passed over in silence.
    virtual void ShowItemProperties(const std::string& path) = 0;
};

// org.freedesktop.FileManager1.ShowItemProperties on a bus (the session bus by default).
class DbusItemProperties final : public IItemProperties {
  public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kInterface = "org.freedesktop.FileManager1";
    static constexpr const char* kMethod = "ShowItemProperties";
    // A file manager that is started for the call may take a while; after this the call is
    // given up, without a word.
    static constexpr int kTimeoutMs = 10000;

    // failed: told, on the main thread, why no sheet came (no session bus, no file manager
    // offering the interface, an error answer), with what to do; none: nothing is told.
    explicit DbusItemProperties(QDBusConnection bus = QDBusConnection::sessionBus(),
                                std::function<void(const std::string&)> failed = {})
        : bus_(std::move(bus)), failed_(std::move(failed)) {}

    // Asynchronous: the window goes on at once, with the busy cursor until the file manager
    // answers. A path that is not absolute (a print queue's name) is passed over.
    void ShowItemProperties(const std::string& path) override;
    // The text for a failed call: its D-Bus error name and message, for the path.
    static std::string FailureText(const std::string& path, const QString& errorName, const QString& message);

    // The URI list of the call: one file:// URI, percent-encoded.
    static QStringList UrisOf(const std::string& path);
    // The startup notification id: empty, which lets the file manager raise its window itself.
    static QString StartupId() { return {}; }

  private:
    QDBusConnection bus_;
    std::function<void(const std::string&)> failed_;
};

}  // namespace vantry
