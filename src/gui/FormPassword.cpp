/*
 * Lays out two masked fields over an OK and a Cancel button and leaves the result to the dialog
 * code. OK accepts whatever was typed, even two different or empty texts; First and Second return
 * each field's text for comparison.
 */
#include "gui/FormPassword.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/MaskEdit.h"

namespace vantry {

TFormPassword::TFormPassword(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle("Password");

    password_ = new TMaskEdit(this);
    confirm_ = new TMaskEdit(this);
    password_->setMinimumWidth(180);
    auto* fields = new QFormLayout;
    fields->addRow("Password:", password_);
    fields->addRow("Confirm password:", confirm_);

    // The default button takes Enter from both edits.
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // Ties the dialog to its layout's size hint: the user cannot resize it, and it follows when
    // the contents need more room.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TFormPassword::First() const {
    return password_->text().toStdString();
}

std::string TFormPassword::Second() const {
    return confirm_->text().toStdString();
}

// Set at each show, so typing starts in the first field even if the focus was on a button when the
// dialog was last hidden.
void TFormPassword::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    password_->setFocus();
}

}  // namespace vantry
