#include "gui/QtMainView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "core/Server.h"  // completes the node objects the tree holds
#include "gui/FileTypeIcons.h"
#include "gui/TrayIcon.h"

// The pictures are compiled into the library; a static library needs them pulled in by name.
static void InitResources() {
    Q_INIT_RESOURCE(vantry);
}

namespace vantry {

namespace {

constexpr qint64 kMsPerDay = 86400000;

QIcon Resource(const char* path) {
    static const bool once = (InitResources(), true);
    (void)once;
    return QIcon(QString::fromLatin1(path));
}

}  // namespace

QIcon IdleIcon() {
    return Resource(":/icons/idle.png");
}

QIcon BusyIcon() {
    return Resource(":/icons/busy.png");
}

QDateTime ToDateTime(TimeStamp t) {
    const auto ms = static_cast<qint64>(std::llround(t * static_cast<double>(kMsPerDay)));
    // Floor division, so a stamp before the epoch day still splits into day and time of day.
    qint64 days = ms / kMsPerDay;
    qint64 rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    return QDateTime(QDate(1899, 12, 30).addDays(days),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(rest)));
}

QtMainView::QtMainView(Parts parts)
    : parts_(std::move(parts)),
      idleIcon_(IdleIcon()),
      busyIcon_(BusyIcon()),
      debugTray_(qEnvironmentVariable(kDebugTrayVariable) == QLatin1String("1")) {
    parts_.Tray.SetIcon(idleIcon_);
    parts_.Window.setWindowIcon(idleIcon_);
    QApplication::setWindowIcon(idleIcon_);
}

QtMainView::~QtMainView() = default;

void QtMainView::AddPage(QWidget* page, Page which) {
    pageKinds_.insert(page, which);
}

QWidget* QtMainView::PageWidget(Page which) const {
    for (auto it = pageKinds_.cbegin(); it != pageKinds_.cend(); ++it) {
        if (it.value() == which)
            return const_cast<QWidget*>(it.key());
    }
    return nullptr;
}

const QString& QtMainView::TrayToolTip() const {
    return parts_.Tray.ToolTip();
}

void QtMainView::SetCaption(const std::string& text) {
    parts_.Window.setWindowTitle(QString::fromStdString(text));
}

void QtMainView::SetAppTitle(const std::string& text) {
    parts_.AppTitle = text;
}

void QtMainView::SetTrayToolTip(const std::string& text) {
    parts_.Tray.SetToolTip(QString::fromStdString(text));
    if (debugTray_) {
        std::fprintf(stderr, "vantry: tray tool-tip: %s\n", parts_.Tray.ToolTip().toUtf8().constData());
        std::fflush(stderr);
    }
}

void QtMainView::SetStatusPanel(int panel, const std::string& text) {
    if (panel < 0 || panel >= kStatusPanels || parts_.Panels[static_cast<std::size_t>(panel)] == nullptr)
        return;
    parts_.Panels[static_cast<std::size_t>(panel)]->setText(QString::fromStdString(text));
}

void QtMainView::SetAppIcon(bool busy) {
    busy_ = busy;
    const QIcon& icon = busy ? busyIcon_ : idleIcon_;
    parts_.Window.setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    parts_.Tray.SetIcon(icon);
}

bool QtMainView::IsMinimized() const {
    return !parts_.Minimize.isEnabled();
}

Page QtMainView::ActivePage() const {
    return pageKinds_.value(parts_.Pages.currentWidget(), Page::Main);
}

void QtMainView::PopUp() {
    if (IsMinimized() && parts_.Restore)
        parts_.Restore();
    parts_.Window.show();
    parts_.Window.raise();
    parts_.Window.activateWindow();
}

int QtMainView::FileTypeImage(const std::string& path) {
    return parts_.Icons.FileTypeImage(path);
}

void QtMainView::InfoPanelChanged() {
    if (parts_.InfoChanged)
        parts_.InfoChanged();
}

QString LongTimeFormatWithoutZone(const QLocale& locale) {
    // Qt's long format carries the zone ("t", "tttt"); times here are local and carry none.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

std::string QtMainView::FormatTime(TimeStamp t) const {
    const QLocale locale;
    return locale.toString(ToDateTime(t).time(), LongTimeFormatWithoutZone(locale)).toStdString();
}

std::string QtMainView::FormatDate(TimeStamp t) const {
    return QLocale().toString(ToDateTime(t).date(), QLocale::ShortFormat).toStdString();
}

std::string QtMainView::FormatDateTime(TimeStamp t) const {
    // The short date and the long time, as a date and time are written everywhere else.
    return FormatDate(t) + ' ' + FormatTime(t);
}

void QtMainView::StopRefreshTimer() {
    refreshStopped_ = true;
    parts_.Timer.stop();
}

void QtMainView::Terminate() {
    // Queued: a tick may end the program before the event loop runs, when exit() alone is lost.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace vantry
