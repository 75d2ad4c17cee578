#include "gui/QtMessageBox.h"

#include <QMessageBox>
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

}  // namespace vantry
