#pragma once
// "Password Verification": asked before the window comes back from the tray while a password is
// set. "OK" or Enter compares the typed text with the stored value, read afresh; a wrong one
// shows "Invalid password." and the dialog stays. "Cancel" or the close box gives up.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantry {

class IMessageBox;
class LiveSettings;

class TpwCheckForm final : public QDialog {
    Q_OBJECT
  public:
    TpwCheckForm(LiveSettings& settings, IMessageBox& box, QWidget* parent = nullptr);

    bool Accepted() const { return accepted_; }

    QLineEdit& Edit() const { return *edit_; }
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& CancelButton() const { return *cancel_; }
    QLabel& ProductLabel() const { return *product_; }

    void OkButtonClick();

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    LiveSettings& settings_;
    IMessageBox& box_;
    bool accepted_ = false;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* product_ = nullptr;
};

// Centres a window on the screen it is on (or the primary one).
void CentreOnScreen(QWidget& window);

}  // namespace vantry
