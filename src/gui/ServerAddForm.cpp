/*
 * Takes a server name and a password typed twice, and hands them to AddServer(), keeping its
 * outcome in result_. A showing starts by emptying the edits and the previous result; the first
 * activation after it then fills in the default name. Apply() and reject() both empty the edits on
 * the way out, so typed passwords do not stay in a dialog that is shown again.
 */
#include "gui/ServerAddForm.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "gui/MaskEdit.h"

namespace vantry {

// The environment is held by reference and must outlive the dialog. The local name is kept because
// both the suggested name and AddServer() need it.
TServerAddForm::TServerAddForm(ComputersEnv& env, std::string localName, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      env_(env),
      localName_(std::move(localName)) {
    setWindowTitle("Add a server");

    name_ = new QLineEdit(this);
    name_->setMinimumWidth(200);
    password_ = new TMaskEdit(this);
    confirm_ = new TMaskEdit(this);
    auto* fields = new QFormLayout;
    fields->addRow("Server name:", name_);
    fields->addRow("Password:", password_);
    fields->addRow("Confirm password:", confirm_);

    logo_ = new QLabel("VN", this);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setStyleSheet(
        "QLabel { background-color: black; color: white; font-weight: bold; font-style: italic;"
        " padding: 2px 6px; }");
    // The default button takes Enter from all three edits.
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(logo_);
    buttons->addStretch();
    buttons->addWidget(ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ok_, &QPushButton::clicked, this, &TServerAddForm::Apply);
}

// result_ is left without a value here, which distinguishes a dismissed dialog from one where OK
// was pressed.
void TServerAddForm::reject() {
    EmptyEdits();
    QDialog::reject();
}

void TServerAddForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    EmptyEdits();
    result_.reset();
    // Arms event() for one activation. The suggested name is filled in there, after the edits have
    // been emptied here.
    awaitingActivation_ = true;
}

bool TServerAddForm::event(QEvent* event) {
    // Only the first activation after showing offers the local name: a later one (back from
    // another program) must not overwrite what was typed.
    if (event->type() == QEvent::WindowActivate && awaitingActivation_) {
        awaitingActivation_ = false;
        name_->setText(QString::fromStdString(DefaultServerName(localName_)));
        name_->setFocus();
    }
    // The activation is only observed; the base class still has to handle it.
    return QDialog::event(event);
}

// Closes as accepted whatever AddServer() returned, so success has to be read from result_. That
// is stored before accept(), ready for code that runs when the dialog closes.
void TServerAddForm::Apply() {
    result_ = AddServer(env_, name_->text().toStdString(), password_->text().toStdString(),
                        confirm_->text().toStdString(), localName_);
    // The passwords are not kept in the edits once used.
    EmptyEdits();
    accept();
}

// Clears the name too, so the next showing starts from the suggested name and not from the last
// entry.
void TServerAddForm::EmptyEdits() {
    name_->clear();
    password_->clear();
    confirm_->clear();
}

}  // namespace vantry
