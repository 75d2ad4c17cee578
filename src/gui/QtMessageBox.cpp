/*
 * Shows modal boxes and turns the pressed button into a BoxAnswer, or answers without a box when
 * the environment variable asks for it. Show() and ShowWith() follow the same path: read the
 * variable, write the text to standard error if it is set, then either return a scripted answer or
 * build and run a QMessageBox. The value "open" is the exception that logs and still shows the
 * box. Title and text are prepared by the same helpers for both, so the boxes look alike.
 */
#include "gui/QtMessageBox.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

namespace vantry {

namespace {

// The words used in the lines on standard error; scripts that read those lines depend on them. The
// last return serves only a value outside the listed kinds.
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

QMessageBox::Icon IconOf(BoxKind kind) {
    switch (kind) {
        case BoxKind::Information:
            return QMessageBox::Information;
        case BoxKind::Error:
            return QMessageBox::Critical;
        case BoxKind::Warning:
            return QMessageBox::Warning;
        case BoxKind::Question:
            break;
    }
    return QMessageBox::Question;
}

// Box texts are plain: a path or a command line from a file is shown as it is, never as markup.
// A carriage return breaks the line.
QString PlainBody(const std::string& text) {
    // The pair is replaced first so that it gives one line break: "a\r\nb\rc" becomes "a\nb\nc".
    // In the other order "\r\n" would turn into two breaks.
    QString body = QString::fromStdString(text);
    body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return body;
}

}  // namespace

// The string is read through the pointer at each call, so a title changed since the last box is
// picked up.
QString QtMessageBox::Title() const {
    return title_ != nullptr ? QString::fromStdString(*title_) : QString::fromLatin1(kDefaultBoxTitle);
}

BoxAnswer QtMessageBox::Show(BoxKind kind, const std::string& text) {
    // Compared exactly, unlike "yes" below: "OPEN" is not recognised here and counts as a scripted
    // answer, which makes a question No.
    const bool announceOnly = qEnvironmentVariable(kAnswerBoxesVariable) == QLatin1String("open");
    if (announceOnly) {
        // The box is shown and waits; a test that ends the program meanwhile knows it is open.
        std::fprintf(stderr, "vantry: %s box open: %s\n", KindName(kind), text.c_str());
        // Flushed before exec() blocks, so a reader learns of the box while it is still waiting.
        std::fflush(stderr);
    } else if (qEnvironmentVariableIsSet(kAnswerBoxesVariable)) {
        const bool yes =
            qEnvironmentVariable(kAnswerBoxesVariable).compare(QLatin1String("yes"), Qt::CaseInsensitive) ==
            0;
        std::fprintf(stderr, "vantry: %s box: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
        // The scripted value matters only for questions; the other kinds have a single possible
        // answer.
        if (kind != BoxKind::Question)
            return BoxAnswer::Ok;
        return yes ? BoxAnswer::Yes : BoxAnswer::No;
    }
    if (kind != BoxKind::Question) {
        QMessageBox box(IconOf(kind), Title(), PlainBody(text), QMessageBox::Ok, parent_);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return BoxAnswer::Ok;
    }
    QMessageBox box(QMessageBox::Question, Title(), PlainBody(text), QMessageBox::Yes | QMessageBox::No,
                    parent_);
    box.setTextFormat(Qt::PlainText);
    // Escape and closing the box count as No.
    return box.exec() == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// Unlike Show(), this can return Cancel, when the user dismisses the box without choosing. Callers
// have to treat that apart from No.
BoxAnswer QtMessageBox::ShowWith(BoxKind kind, BoxButtons buttons, const std::string& text) {
    if (buttons == BoxButtons::Ok)
        return Show(kind, text);
    if (qEnvironmentVariable(kAnswerBoxesVariable) == QLatin1String("open")) {
        std::fprintf(stderr, "vantry: %s box open: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
    } else if (qEnvironmentVariableIsSet(kAnswerBoxesVariable)) {
        const QString value = qEnvironmentVariable(kAnswerBoxesVariable);
        std::fprintf(stderr, "vantry: %s box: %s\n", KindName(kind), text.c_str());
        std::fflush(stderr);
        if (value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return BoxAnswer::Yes;
        // "ignore" counts only where the box offers that button; for a plain Yes/No box the same
        // value falls through to No.
        if (buttons == BoxButtons::YesNoIgnore &&
            value.compare(QLatin1String("ignore"), Qt::CaseInsensitive) == 0)
            return BoxAnswer::Ignore;
        return BoxAnswer::No;
    }
    QMessageBox::StandardButtons set = QMessageBox::Yes | QMessageBox::No;
    if (buttons == BoxButtons::YesNoIgnore)
        set |= QMessageBox::Ignore;
    QMessageBox box(IconOf(kind), Title(), PlainBody(text), set, parent_);
    box.setObjectName(QStringLiteral("ScannerQuestion"));
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the box is no choice (No may remove a start-up entry): a button that is
    // never shown takes them.
    QAbstractButton* none = box.addButton(QMessageBox::Cancel);
    // Without a Cancel button Qt would take No as the escape button, and dismissing the box would
    // be read as a decision.
    none->hide();
    box.setEscapeButton(none);
    box.exec();
    // The answer is found by comparing button pointers, since the hidden button must be told apart
    // from the real ones.
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return BoxAnswer::Yes;
    if (box.clickedButton() == box.button(QMessageBox::No))
        return BoxAnswer::No;
    // button() returns null for a button the box does not have, so the set is tested first; a null
    // clickedButton() could otherwise match it.
    if (buttons == BoxButtons::YesNoIgnore && box.clickedButton() == box.button(QMessageBox::Ignore))
        return BoxAnswer::Ignore;
    return BoxAnswer::Cancel;
}

}  // namespace vantry
