#pragma once
// TTrayIcon: one icon with a tool-tip in the desktop's notification area that reports clicks on
// it and shows its menu on a right click. The icon reaches the desktop only while Active; what is
// assigned meanwhile is kept and shown once it is activated.
#include <QIcon>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace vantry {

// The notification area: add, change and remove the one icon, and report what the mouse did.
class ITrayHost {
  public:
    enum class Mouse { Click, DoubleClick, RightClick };

    virtual ~ITrayHost() = default;
    // Whether the desktop has a notification area at all.
    virtual bool Available() const = 0;
    virtual void Add(const QIcon& icon, const QString& toolTip) = 0;
    virtual void Modify(const QIcon& icon, const QString& toolTip) = 0;
    virtual void Delete() = 0;

    // Set by the icon that uses the host.
    std::function<void(Mouse)> OnMouse;
};

// The desktop's notification area through QSystemTrayIcon.
class QtTrayHost final : public ITrayHost {
  public:
    QtTrayHost();
    ~QtTrayHost() override;
    QtTrayHost(const QtTrayHost&) = delete;
    QtTrayHost& operator=(const QtTrayHost&) = delete;

    bool Available() const override;
    void Add(const QIcon& icon, const QString& toolTip) override;
    void Modify(const QIcon& icon, const QString& toolTip) override;
    void Delete() override;

  private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

class TTrayIcon {
  public:
    // The notification area takes 64 bytes with the terminating zero; a little is kept spare.
    static constexpr int kMaxToolTip = 62;

    // host: where the icon goes; null means the desktop's own (QtTrayHost).
    explicit TTrayIcon(std::unique_ptr<ITrayHost> host = nullptr);
    // A showing icon is removed first.
    ~TTrayIcon();
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    bool Active() const { return active_; }
    // Adds (on) or removes (off) the icon; the same value again does nothing.
    void SetActive(bool active);

    const QIcon& Icon() const { return icon_; }
    void SetIcon(const QIcon& icon);

    const QString& ToolTip() const { return toolTip_; }
    // Longer texts are cut to their first kMaxToolTip characters.
    void SetToolTip(const QString& text);

    bool Available() const { return host_->Available(); }

    // Shown at the mouse on a right click, or none. Not owned.
    QMenu* PopupMenu = nullptr;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    // After the menu (if any) was shown: the button, the modifiers and the screen position.
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> OnRightClick;
    // Where the mouse is on the screen; the tests put it elsewhere.
    std::function<QPoint()> CursorPos;

  private:
    void Update();
    void Mouse(ITrayHost::Mouse what);

    std::unique_ptr<ITrayHost> host_;
    bool active_ = false;
    QIcon icon_;
    QString toolTip_;
};

}  // namespace vantry
