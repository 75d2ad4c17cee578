#pragma once
// What a tick writes to the main window, over Qt widgets: caption, application title, tray
// tool-tip, status bar panels and the busy/idle picture; and the refresh timer it may stop.
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QString>
#include <array>

#include "platform/MainView.h"

class QLabel;
class QMainWindow;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWidget;

namespace vantry {

// A time stamp as a local date and time (milliseconds rounded, so 12:00:01 stays 12:00:01).
QDateTime ToDateTime(TimeStamp t);

class QtMainView final : public IMainView, public IAppControl {
  public:
    static constexpr int kStatusPanels = 3;

    // None of the widgets is owned; all must outlive the view.
    QtMainView(QMainWindow& window, QTabWidget& pages, std::array<QLabel*, kStatusPanels> panels,
               QTimer& timer);
    ~QtMainView() override;
    QtMainView(const QtMainView&) = delete;
    QtMainView& operator=(const QtMainView&) = delete;

    // Which of the Page values a page of the tab widget is; unknown pages count as Main.
    void AddPage(QWidget* page, Page which);

    const QString& TrayToolTip() const { return trayToolTip_; }
    bool Busy() const { return busy_; }
    QSystemTrayIcon* Tray() const { return tray_; }
    // StopRefreshTimer ran: the timer must not be started again.
    bool RefreshStopped() const { return refreshStopped_; }

    void SetCaption(const std::string& text) override;
    void SetAppTitle(const std::string& text) override;
    void SetTrayToolTip(const std::string& text) override;
    void SetStatusPanel(int panel, const std::string& text) override;
    void SetAppIcon(bool busy) override;
    bool IsMinimized() const override;
    Page ActivePage() const override;
    void PopUp() override;
    int FileTypeImage(const std::string& path) override;
    void InfoPanelChanged() override {}
    std::string FormatTime(TimeStamp t) const override;
    std::string FormatDate(TimeStamp t) const override;

    void StopRefreshTimer() override;
    void Terminate() override;

  private:
    QMainWindow& window_;
    QTabWidget& pages_;
    std::array<QLabel*, kStatusPanels> panels_;
    QTimer& timer_;
    QHash<const QWidget*, Page> pageKinds_;
    QIcon idleIcon_, busyIcon_;
    QSystemTrayIcon* tray_ = nullptr;  // only where the desktop has a tray
    QString trayToolTip_;
    bool busy_ = false;
    bool refreshStopped_ = false;
};

}  // namespace vantry
