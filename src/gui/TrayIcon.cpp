/*
 * Puts one icon into the notification area and passes presses on it to the owner's handlers.
 * TTrayIcon keeps icon and text itself and hands them to its host only while active, so they
 * survive switching off and on. Presses come back through the host's OnMouse, which TTrayIcon sets
 * when built and clears when destroyed.
 */
#include "gui/TrayIcon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace vantry {

QtTrayHost::QtTrayHost() : icon_(std::make_unique<QSystemTrayIcon>()) {
    // No context menu of Qt's own: the icon's owner decides what a right click shows.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
        // Looked up at each press, because the handler is set only after this constructor has run.
        if (!OnMouse)
            return;
        switch (why) {
            case QSystemTrayIcon::Trigger:
                OnMouse(Mouse::Click);
                break;
            case QSystemTrayIcon::DoubleClick:
                OnMouse(Mouse::DoubleClick);
                break;
            case QSystemTrayIcon::Context:
                OnMouse(Mouse::RightClick);
                break;
            default:
                break;
        }
    });
}

QtTrayHost::~QtTrayHost() = default;

bool QtTrayHost::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayHost::Add(const QIcon& icon, const QString& toolTip) {
    // Set before show(), so the icon does not come up empty.
    Modify(icon, toolTip);
    icon_->show();
}

void QtTrayHost::Modify(const QIcon& icon, const QString& toolTip) {
    icon_->setIcon(icon);
    icon_->setToolTip(toolTip);
}

void QtTrayHost::Delete() {
    icon_->hide();
}

TTrayIcon::TTrayIcon(std::unique_ptr<ITrayHost> host)
    : host_(host ? std::move(host) : std::make_unique<QtTrayHost>()) {
    CursorPos = [] { return QCursor::pos(); };
    host_->OnMouse = [this](ITrayHost::Mouse what) { Mouse(what); };
}

TTrayIcon::~TTrayIcon() {
    // The handler holds this, so it is taken away before anything else is torn down.
    host_->OnMouse = nullptr;
    if (active_)
        host_->Delete();
}

void TTrayIcon::SetActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    if (active_) {
        host_->Add(icon_, toolTip_);
    } else {
        host_->Delete();
    }
}

void TTrayIcon::SetIcon(const QIcon& icon) {
    icon_ = icon;
    Update();
}

void TTrayIcon::SetToolTip(const QString& text) {
    // Counts UTF-16 units: if the 62nd is the first half of a pair, 61 remain.
    QString cut = text.left(kMaxToolTip);
    // Never half a character: a pair of UTF-16 units goes whole or not at all.
    if (cut.size() < text.size() && !cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    toolTip_ = cut;
    Update();
}

void TTrayIcon::Update() {
    if (active_)
        host_->Modify(icon_, toolTip_);
}

void TTrayIcon::Mouse(ITrayHost::Mouse what) {
    switch (what) {
        case ITrayHost::Mouse::Click:
            if (OnClick)
                OnClick();
            break;
        case ITrayHost::Mouse::DoubleClick:
            if (OnDblClick)
                OnDblClick();
            break;
        case ITrayHost::Mouse::RightClick: {
            // Read once, so menu and handler get the same point. popup() returns at once, so
            // OnRightClick runs with the menu still open.
            const QPoint at = CursorPos ? CursorPos() : QPoint();
            if (PopupMenu)
                PopupMenu->popup(at);
            if (OnRightClick)
                OnRightClick(Qt::RightButton, Qt::NoModifier, at);
            break;
        }
    }
}

}  // namespace vantry
