#pragma once
// The password question of the connection check, answered by a fresh "Password" dialog each time.
#include "netinfo/Computers.h"

class QWidget;

namespace vantry {

class QtPasswordPrompt final : public IPasswordPrompt {
  public:
    // parent: the window the dialog belongs to (null: none); not owned.
    explicit QtPasswordPrompt(QWidget* parent) : parent_(parent) {}

    // Modal; returns once the dialog is closed. Cancel, Escape and the close box are all "not
    // accepted", with whatever was typed.
    PasswordEntry Ask() override;

  private:
    QWidget* parent_;
};

}  // namespace vantry
