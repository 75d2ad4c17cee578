#pragma once
// "Password": changing the access password. The old one is checked with letter case ignored
// (with none set, only an empty text passes); the new one replaces it, an empty one removes the
// protection. There is no second field to confirm the new password.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace vantry {

class IMessageBox;
class LiveSettings;

class TpwForm final : public QDialog {
    Q_OBJECT
  public:
    TpwForm(LiveSettings& settings, IMessageBox& box, QWidget* parent = nullptr);

    QLineEdit& OldEdit() const { return *old_; }
    QLineEdit& NewEdit() const { return *new_; }
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& CancelButton() const { return *cancel_; }

    // Checks, stores or refuses, and closes either way.
    void OkButtonClick();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    LiveSettings& settings_;
    IMessageBox& box_;
    QLineEdit* old_ = nullptr;
    QLineEdit* new_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace vantry
