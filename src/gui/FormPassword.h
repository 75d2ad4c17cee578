#pragma once
// The "Password" dialog: a new password for a computer that refused the stored one, typed twice.
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace vantry {

class TFormPassword final : public QDialog {
    Q_OBJECT
  public:
    explicit TFormPassword(QWidget* parent = nullptr);

    std::string First() const;
    std::string Second() const;

    QLineEdit& PasswordEdit() const { return *password_; }
    QLineEdit& ConfirmEdit() const { return *confirm_; }
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& CancelButton() const { return *cancel_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* password_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace vantry
