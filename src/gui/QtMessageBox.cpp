#include "gui/QtMessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace vantry {

namespace {

std::string& Title() {
    static std::string title = "Vantry";
    return title;
}

const char* KindName(BoxKind kind) {
    switch (kind) {
        case BoxKind::Information:
            return "information";
        case BoxKind::Error:
            return "error";
        case BoxKind::Warning:
            return "warning";
        case BoxKind::Question:
            return "question";
    }
    return "box";
}

}  // namespace

void SetApplicationTitle(const std::string& title) {
    Title() = title;
}

const std::string& ApplicationTitle() {
    return Title();
}

BoxAnswer QtMessageBox::Show(BoxKind kind, const std::string& text) {
    const bool announceOnly = qEnvironmentVariable(kAnswerBoxesVariable) == QLatin1String("open");
    if (announceOnly) {
        // The box is shown and waits; a test that ends the program meanwhile knows it is open.
        std::fprintf(stderr, "vantry: %s box open: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
    } else if (qEnvironmentVariableIsSet(kAnswerBoxesVariable)) {
        const bool yes =
            qEnvironmentVariable(kAnswerBoxesVariable).compare(QLatin1String("yes"), Qt::CaseInsensitive) ==
            0;
        std::fprintf(stderr, "vantry: %s box: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
        if (kind != BoxKind::Question)
            return BoxAnswer::Ok;
        return yes ? BoxAnswer::Yes : BoxAnswer::No;
    }
    const QString title = QString::fromStdString(ApplicationTitle());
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

BoxAnswer QtMessageBox::ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) {
    if (buttons == BoxButtons::Ok)
        return Show(kind, text);
    if (qEnvironmentVariableIsSet(kAnswerBoxesVariable)) {
        const QString value = qEnvironmentVariable(kAnswerBoxesVariable);
        std::fprintf(stderr, "vantry: %s box: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
        if (value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return BoxAnswer::Yes;
        if (buttons == BoxButtons::YesNoIgnore &&
            value.compare(QLatin1String("ignore"), Qt::CaseInsensitive) == 0)
            return BoxAnswer::Ignore;
        return BoxAnswer::No;
    }
    QString body = QString::fromStdString(text);
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::Icon icon = QMessageBox::Question;
    switch (kind) {
        case BoxKind::Information:
            icon = QMessageBox::Information;
            break;
        case BoxKind::Error:
            icon = QMessageBox::Critical;
            break;
        case BoxKind::Warning:
            icon = QMessageBox::Warning;
            break;
        case BoxKind::Question:
            break;
    }
    QMessageBox::StandardButtons set = QMessageBox::Yes | QMessageBox::No;
    if (buttons == BoxButtons::YesNoIgnore)
        set |= QMessageBox::Ignore;
    QMessageBox box(icon, QString::fromStdString(ApplicationTitle()), body, set, parent_);
    box.setObjectName(QStringLiteral("ScannerQuestion"));
    // Escape or closing the box is no choice (No may remove a start-up entry): a button that is
    // never shown takes them.
    QAbstractButton* none = box.addButton(QMessageBox::Cancel);
    none->hide();
    box.setEscapeButton(none);
    box.exec();
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return BoxAnswer::Yes;
    if (box.clickedButton() == box.button(QMessageBox::No))
        return BoxAnswer::No;
    if (buttons == BoxButtons::YesNoIgnore && box.clickedButton() == box.button(QMessageBox::Ignore))
        return BoxAnswer::Ignore;
    return BoxAnswer::Cancel;
}

}  // namespace vantry
