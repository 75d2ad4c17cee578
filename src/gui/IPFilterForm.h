#pragma once
// The "IP Filter" dialog: one pattern. Enter runs the pattern test and refuses what fails it;
// "OK" takes the text without the test; the close box clears it, so nothing is added.
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace vantry {

class IMessageBox;

class TIPFilterForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TIPFilterForm(IMessageBox& box, QWidget* parent = nullptr);

    std::string Text() const;
    void Clear();

    QLineEdit& Edit() const { return *edit_; }
    QPushButton& OkButton() const { return *ok_; }

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    IMessageBox& box_;
    QLineEdit* edit_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace vantry
