#include "gui/QtMainView.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "core/NodeTree.h"
#include "core/Server.h"  // completes the node objects the tree holds

namespace vantry {

namespace {

constexpr qint64 kMsPerDay = 86400000;

// A folder with a network cable: the program's picture, grey while nobody is connected.
QIcon AppIcon(const QColor& colour) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour.darker(160), 1.5));
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({{2, 5}, {12, 5}, {15, 8}, {30, 8}, {30, 23}, {2, 23}}));
    p.drawLine(QPointF(2, 10), QPointF(30, 10));
    p.setPen(QPen(colour.darker(160), 2.5));
    p.drawLine(QPointF(16, 23), QPointF(16, 28));
    p.drawLine(QPointF(6, 28), QPointF(26, 28));
    return QIcon(pixmap);
}

}  // namespace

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

QtMainView::QtMainView(QMainWindow& window, QTabWidget& pages, std::array<QLabel*, kStatusPanels> panels,
                       QTimer& timer)
    : window_(window),
      pages_(pages),
      panels_(panels),
      timer_(timer),
      idleIcon_(AppIcon(QColor(170, 170, 170))),
      busyIcon_(AppIcon(QColor(220, 40, 40))) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(idleIcon_, &window_);
        tray_->show();
    }
    window_.setWindowIcon(idleIcon_);
    QApplication::setWindowIcon(idleIcon_);
}

QtMainView::~QtMainView() = default;

void QtMainView::AddPage(QWidget* page, Page which) {
    pageKinds_.insert(page, which);
}

void QtMainView::SetCaption(const std::string& text) {
    window_.setWindowTitle(QString::fromStdString(text));
}

void QtMainView::SetAppTitle(const std::string& text) {
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(text));
    // The desktop's title is "caption - display name" unless the caption ends with the display
    // name, and Qt does not redo it when only the display name changes: hand the title over again.
    if (QWindow* handle = window_.windowHandle())
        handle->setTitle(handle->title());
}

void QtMainView::SetTrayToolTip(const std::string& text) {
    trayToolTip_ = QString::fromStdString(text);
    if (tray_)
        tray_->setToolTip(trayToolTip_);
}

void QtMainView::SetStatusPanel(int panel, const std::string& text) {
    if (panel < 0 || panel >= kStatusPanels || panels_[static_cast<std::size_t>(panel)] == nullptr)
        return;
    panels_[static_cast<std::size_t>(panel)]->setText(QString::fromStdString(text));
}

void QtMainView::SetAppIcon(bool busy) {
    busy_ = busy;
    const QIcon& icon = busy ? busyIcon_ : idleIcon_;
    window_.setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    if (tray_)
        tray_->setIcon(icon);
}

bool QtMainView::IsMinimized() const {
    return window_.isMinimized();
}

Page QtMainView::ActivePage() const {
    return pageKinds_.value(pages_.currentWidget(), Page::Main);
}

void QtMainView::PopUp() {
    // Restored in place: only the minimised state goes, the geometry stays.
    if (window_.isMinimized())
        window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

int QtMainView::FileTypeImage(const std::string&) {
    return image::kFile;
}

std::string QtMainView::FormatTime(TimeStamp t) const {
    // Through the date as well, so a zone name in the format is that of the day (summer time).
    const QLocale locale;
    return locale.toString(ToDateTime(t), locale.timeFormat(QLocale::LongFormat)).toStdString();
}

std::string QtMainView::FormatDate(TimeStamp t) const {
    return QLocale().toString(ToDateTime(t).date(), QLocale::ShortFormat).toStdString();
}

void QtMainView::StopRefreshTimer() {
    refreshStopped_ = true;
    timer_.stop();
}

void QtMainView::Terminate() {
    // Queued: a tick may end the program before the event loop runs, when exit() alone is lost.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

}  // namespace vantry
