/*
 * Replaces the stored access password once the old one has been confirmed. OkButtonClick() does
 * all the work in one pass: check the old text, derive the new stored value, write it, report a
 * failure, close. The new value is derived only after the old text matched, so a mismatch never
 * reaches the settings. Centring is shared with the password prompt through CentreOnScreen().
 */
#include "gui/PwForm.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/PwCheckForm.h"
#include "platform/MessageBox.h"
#include "policy/AccessPassword.h"
#include "policy/LiveSettings.h"

namespace vantry {

TpwForm::TpwForm(LiveSettings& settings, IMessageBox& box, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      box_(box) {
    setWindowTitle("Password");
    setObjectName("pwForm");
    old_ = new QLineEdit(this);
    old_->setObjectName("OldPassword");
    new_ = new QLineEdit(this);
    new_->setObjectName("NewPassword");
    // Both fields hide what is typed.
    for (QLineEdit* e : {old_, new_}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMinimumWidth(200);
    }
    auto* fields = new QFormLayout;
    fields->addRow("Old Password", old_);
    fields->addRow("New Password", new_);
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok_, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// The dialog ends as accepted even after an error box, so its result code does not tell whether
// the password changed.
void TpwForm::OkButtonClick() {
    // The digests take a noticeable moment.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool matches = CheckOldPassword(settings_.StoredPassword(), old_->text().toStdString());
    // Stays without a value when the old password did not match or when no new value could be
    // made; the branches below tell the two apart.
    std::optional<std::string> value;
    if (matches)
        value = NewPasswordValue(new_->text().toStdString());
    // Override cursors stack, so this must pair with the call above. It comes before the boxes,
    // which would otherwise open under the wait cursor.
    QApplication::restoreOverrideCursor();
    if (!matches) {
        // The order of the tests matters: a missing value ends the condition before *value is
        // read, and SetStoredPassword() runs only with a real value.
        box_.Show(BoxKind::Error, "Old password doesn't match.  Aborted.");
    } else if (!value || !settings_.SetStoredPassword(*value)) {
        // The old password stays in force; better than a protection that silently did not change.
        box_.Show(BoxKind::Error, "The new password could not be stored.");
    }
    accept();
}

// Centring follows the base handler, which may position the dialog itself. The focus goes to the
// old password, the first thing to be checked.
void TpwForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(*this);
    old_->setFocus();
}

}  // namespace vantry
