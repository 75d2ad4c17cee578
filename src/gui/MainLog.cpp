/*
 * Keeps the log's text in the edit widget alone: Line adds to it, and Lines and SaveTo read it
 * back.
 */
#include "gui/MainLog.h"

#include "core/Escape.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QThread>

namespace vantry {

void MainLog::Line(const std::string& text) {
    // Built before the thread check, so the stamp tells when the call was made, not when a queued
    // line is appended.
    const QString line = QStringLiteral("<") + QString::fromStdString(timeText_(clock_.Now())) +
                         QStringLiteral("> ") + QString::fromStdString(EscapeControls(text));
    if (QThread::currentThread() == edit_.thread()) {
        edit_.appendPlainText(line);
        return;
    }
    QPlainTextEdit* edit = &edit_;
    QMetaObject::invokeMethod(
        edit, [edit, line] { edit->appendPlainText(line); }, Qt::QueuedConnection);
}

QStringList MainLog::Lines() const {
    // Splitting an empty text gives one empty string, which SaveTo would write as a lone CR LF.
    if (edit_.document()->isEmpty())
        return {};
    return edit_.toPlainText().split(QLatin1Char('\n'));
}

void MainLog::Clear() {
    edit_.clear();
}

bool MainLog::SaveTo(const std::string& path) const {
    QByteArray bytes;
    for (const QString& line : Lines())
        bytes += line.toUtf8() + "\r\n";
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

}  // namespace vantry
