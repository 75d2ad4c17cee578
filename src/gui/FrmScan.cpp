/*
 * Builds the small scan window and drives it through Open, the two text setters, Hold and Close.
 * The window is held by a QPointer, which turns null if the window is destroyed elsewhere, so the
 * setters do nothing without one. Hidden windows still take the texts but are not repainted.
 */
#include "gui/FrmScan.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

namespace vantry {

TScanFrm::TScanFrm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      status_(new QLabel(this)),
      detail_(new QLabel(QStringLiteral("--------------"), this)) {
    setObjectName(QStringLiteral("ScanFrm"));
    setWindowTitle(QString::fromLatin1(kScanFormCaption));
    setAttribute(Qt::WA_DeleteOnClose);
    status_->setObjectName(QStringLiteral("ScanStatus"));
    detail_->setObjectName(QStringLiteral("ScanDetail"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(detail_);
    setFixedSize(320, 80);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Needs the fixed size set above: on an area of 1920 by 1040 at the origin, (959, 519)
        // minus (159, 39) puts the corner at (800, 480).
        move(area.center() - rect().center());
    }
}

void QtScanProgress::Open(bool visible) {
    // A window left from an earlier scan goes first, so there is at most one.
    Close();
    form_ = new TScanFrm;
    if (visible) {
        form_->show();
        form_->raise();
    }
}

void QtScanProgress::SetStatus(const std::string& text) {
    if (form_ == nullptr)
        return;
    form_->Status().setText(QString::fromStdString(text));
    // Draws at once instead of waiting for the event loop to deliver a paint event.
    if (form_->isVisible())
        form_->repaint();
}

void QtScanProgress::SetDetail(const std::string& text) {
    if (form_ == nullptr)
        return;
    form_->Detail().setText(QString::fromStdString(text));
    if (form_->isVisible())
        form_->repaint();
}

void QtScanProgress::Hold() {
    QCoreApplication::processEvents();
    if (holdMs_ > 0)
        QThread::msleep(static_cast<unsigned long>(holdMs_));
}

void QtScanProgress::Close() {
    if (form_ != nullptr) {
        // Frees itself when closed (a hidden one is simply deleted).
        TScanFrm* form = form_;
        // Cleared before closing, because a shown window is freed only later by the event loop and
        // must take no more texts meanwhile.
        form_ = nullptr;
        if (form->isVisible()) {
            form->close();
        } else {
            delete form;
        }
    }
}

}  // namespace vantry
