#pragma once
// What a tick writes to the main window, over Qt widgets: caption, application title, tray
// tool-tip and picture, status bar panels, file-type images and the information panels; and the
// refresh timer it may stop.
//
// VANTRY_DEBUG_TRAY=1 also writes every new tray tool-tip to standard error (a development aid:
// what the notification area shows cannot be read back from outside).
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "core/MainView.h"

class QAction;
class QLabel;
class QMainWindow;
class QTabWidget;
class QTimer;
class QWidget;

namespace vantry {

class FileTypeIcons;
class TTrayIcon;

inline constexpr const char* kDebugTrayVariable = "VANTRY_DEBUG_TRAY";

// A time stamp as a local date and time (milliseconds rounded, so 12:00:01 stays 12:00:01).
QDateTime ToDateTime(TimeStamp t);
// The locale's long time format without its time zone part ("h:mm:ss AP t" -> "h:mm:ss AP").
QString LongTimeFormatWithoutZone(const QLocale& locale);

// The program's two pictures: nobody connected, somebody connected.
QIcon IdleIcon();
QIcon BusyIcon();

class QtMainView final : public IMainView, public IAppControl {
  public:
    static constexpr int kStatusPanels = 3;

    // None of these is owned; all must outlive the view.
    struct Parts {
        QMainWindow& Window;
        QTabWidget& Pages;
        std::array<QLabel*, kStatusPanels> Panels;
        QTimer& Timer;
        TTrayIcon& Tray;
        FileTypeIcons& Icons;
        // Disabled exactly while the window is minimised to the tray.
        QAction& Minimize;
        // The application's title, the caption of the window's boxes.
        std::string& AppTitle;
        // AppRestore.
        std::function<void()> Restore;
        // The information panels' texts changed.
        std::function<void()> InfoChanged;
    };

    explicit QtMainView(Parts parts);
    ~QtMainView() override;
    QtMainView(const QtMainView&) = delete;
    QtMainView& operator=(const QtMainView&) = delete;

    // Which of the Page values a page of the tab widget is; unknown pages count as Main.
    void AddPage(QWidget* page, Page which);
    QWidget* PageWidget(Page which) const;

    const QString& TrayToolTip() const;
    const std::string& AppTitle() const { return parts_.AppTitle; }
    bool Busy() const { return busy_; }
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
    void InfoPanelChanged() override;
    std::string FormatTime(TimeStamp t) const override;
    std::string FormatDate(TimeStamp t) const override;
    // The locale's date and time, for reports.
    std::string FormatDateTime(TimeStamp t) const;

    void StopRefreshTimer() override;
    void Terminate() override;

  private:
    Parts parts_;
    QHash<const QWidget*, Page> pageKinds_;
    QIcon idleIcon_, busyIcon_;
    bool busy_ = false;
    bool refreshStopped_ = false;
    bool debugTray_ = false;
};

}  // namespace vantry
