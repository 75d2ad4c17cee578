#include "gui/QtShell.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <utility>

namespace vantry {

QtShell::QtShell(std::function<bool(const QUrl&)> open)
    : open_(open ? std::move(open) : [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

int QtShell::OpenUrl(const std::string& url) {
    return Open(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

int QtShell::OpenPath(const std::string& path) {
    const QString file = QString::fromStdString(path);
    // A dangling link counts as missing too: the desktop could open nothing.
    if (file.isEmpty() || !QFileInfo::exists(file))
        return shellerr::kFileNotFound;
    return Open(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
}

int QtShell::Open(const QUrl& url) {
    if (!url.isValid())
        return shellerr::kPathNotFound;
    // Starting the desktop's helper may take a moment on a busy machine.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool opened = open_(url);
    QGuiApplication::restoreOverrideCursor();
    // The target was checked first: what failed is that nothing opened it.
    return opened ? shellerr::kOk : shellerr::kNoAssociation;
}

}  // namespace vantry
