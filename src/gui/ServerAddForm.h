#pragma once
// The "Add a server" dialog: a computer name and its password twice. "OK" (or Enter in any edit)
// applies the add rules and closes, whatever they answered.
#include <QDialog>
#include <optional>
#include <string>

#include "netinfo/ServerAdd.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantry {

class TServerAddForm final : public QDialog {
    Q_OBJECT
  public:
    // env is not owned and must outlive the dialog; localName is this computer's name as the
    // system gives it.
    explicit TServerAddForm(ComputersEnv& env, std::string localName = LocalComputerName(),
                            QWidget* parent = nullptr);

    // What "OK" gave since the dialog was last shown; none without "OK".
    std::optional<AddServerResult> Result() const { return result_; }

    QLineEdit& NameEdit() const { return *name_; }
    QLineEdit& PasswordEdit() const { return *password_; }
    QLineEdit& ConfirmEdit() const { return *confirm_; }
    QPushButton& OkButton() const { return *ok_; }
    QLabel& Logo() const { return *logo_; }

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void Apply();
    void EmptyEdits();

    ComputersEnv& env_;
    std::string localName_;
    QLineEdit* name_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QPushButton* ok_ = nullptr;
    QLabel* logo_ = nullptr;
    bool awaitingActivation_ = false;
    std::optional<AddServerResult> result_;
};

}  // namespace vantry
