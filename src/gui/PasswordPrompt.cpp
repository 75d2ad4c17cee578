/*
 * Turns one modal dialog run into a PasswordEntry.
 */
#include "gui/PasswordPrompt.h"

#include "gui/FormPassword.h"

namespace vantry {

PasswordEntry QtPasswordPrompt::Ask() {
    TFormPassword form(parent_);
    const bool accepted = form.exec() == QDialog::Accepted;
    // Both fields are read before the local form is destroyed.
    return {accepted, form.First(), form.Second()};
}

}  // namespace vantry
