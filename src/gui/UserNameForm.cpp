/*
 * Builds the two edits and the default button, and ties what the edits hold to the way the dialog
 * is left. Accepting leaves both texts in place for Name and Address to read afterwards; reject
 * puts the starting values back before closing. The constructor calls the same Reset, so the first
 * showing starts like one after a refusal.
 */
#include "gui/UserNameForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "policy/KickList.h"

namespace vantry {

TUserNameForm::TUserNameForm(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("User name");

    name_ = new QLineEdit(this);
    address_ = new QLineEdit(this);
    name_->setMinimumWidth(180);
    auto* fields = new QFormLayout;
    fields->addRow("User name:", name_);
    fields->addRow("IP address:", address_);

    // The default button takes Enter from both edits.
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    Reset();
}

std::string TUserNameForm::Name() const {
    return name_->text().toStdString();
}

std::string TUserNameForm::Address() const {
    return address_->text().toStdString();
}

// Accepting does not come here: whoever shows the same dialog again after OK finds the old texts
// unless this is called first.
void TUserNameForm::Reset() {
    name_->clear();
    address_->setText(kNoAddressGiven);
}

void TUserNameForm::reject() {
    // The close box and Escape both end here.
    Reset();
    QDialog::reject();
}

void TUserNameForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    name_->setFocus();
}

}  // namespace vantry
