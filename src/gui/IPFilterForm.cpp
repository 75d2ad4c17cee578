/*
 * Asks for one filter pattern and leaves it in the field for the caller to read through Text()
 * after the dialog ends. Accepting keeps the text, while rejecting empties it, so an empty text is
 * how a caller sees a cancelled entry. Enter is caught by an event filter on the field, before the
 * field or the dialog can act on it.
 */
#include "gui/IPFilterForm.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "policy/IPFilter.h"

namespace vantry {

TIPFilterForm::TIPFilterForm(IMessageBox& box, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      box_(box) {
    setWindowTitle("IP Filter");
    setObjectName("IPFilterForm");
    auto* label = new QLabel("IP Filter:", this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("IPFilterEdit");
    edit_->setMinimumWidth(180);
    label->setBuddy(edit_);
    edit_->installEventFilter(this);
    // Not a default button: Enter in the field has its own rule.
    ok_ = new QPushButton("OK", this);
    ok_->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

std::string TIPFilterForm::Text() const {
    return edit_->text().toStdString();
}

void TIPFilterForm::Clear() {
    edit_->clear();
}

// QDialog brings both Esc and the close box here. The text is cleared before the base call, so it
// is already empty when exec() returns.
void TIPFilterForm::reject() {
    Clear();
    QDialog::reject();
}

void TIPFilterForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog can be shown again, so the focus is put back in the field at each showing.
    edit_->setFocus();
}

bool TIPFilterForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (ValidateIPFilterEntry(Text())) {
                accept();
            } else {
                // The text stays for correction.
                box_.Show(BoxKind::Error, "Not a valid IP address");
            }
            // Swallows Enter whether or not the pattern passed, so a refused text leaves the
            // dialog open.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace vantry
