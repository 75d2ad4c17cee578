#include "gui/QtMessageBox.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace vantry {

BoxAnswer QtMessageBox::Show(BoxKind kind, const std::string& text) {
    // The title is the application title the ticks keep up to date, as on the taskbar.
    const QString title = QGuiApplication::applicationDisplayName();
    const QString body = QString::fromStdString(text);
    switch (kind) {
        case BoxKind::Information:
            QMessageBox::information(parent_, title, body, QMessageBox::Ok);
            return BoxAnswer::Ok;
        case BoxKind::Error:
            QMessageBox::critical(parent_, title, body, QMessageBox::Ok);
            return BoxAnswer::Ok;
        case BoxKind::Warning:
            QMessageBox::warning(parent_, title, body, QMessageBox::Ok);
            return BoxAnswer::Ok;
        case BoxKind::Question:
            // Escape and closing the box count as No.
            return QMessageBox::question(parent_, title, body, QMessageBox::Yes | QMessageBox::No) ==
                           QMessageBox::Yes
                       ? BoxAnswer::Yes
                       : BoxAnswer::No;
    }
    return BoxAnswer::Cancel;
}

}  // namespace vantry
