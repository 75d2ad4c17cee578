/*
 * Fills a modal, read-only text box once, in the constructor, with one paragraph for each line of
 * the answer after DisplayLine has converted it.
 */
#include "gui/WhoisForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "gui/NetUtilitiesPage.h"

namespace vantry {

TWhoisForm::TWhoisForm(const std::vector<std::string>& lines, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("WhoisForm"));
    setWindowTitle(QStringLiteral("Whois"));
    setModal(true);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("WhoisMemo"));
    text_->setReadOnly(true);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (const std::string& line : lines)
        text_->appendPlainText(DisplayLine(line));
    // Puts the cursor back at the top, so that a long answer is shown from its first line.
    text_->moveCursor(QTextCursor::Start);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    resize(480, 360);
}

}  // namespace vantry
