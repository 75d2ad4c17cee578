#pragma once
// The "User name" dialog of the disconnect list: a name and an address text. "OK" or Enter in
// either field accepts; any other way out clears the name (so nothing is added) and puts the
// address back to "I don't know".
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace vantry {

class TUserNameForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TUserNameForm(QWidget* parent = nullptr);

    std::string Name() const;
    std::string Address() const;
    // Both fields as a new entry starts: no name, the address "I don't know".
    void Reset();

    QLineEdit& NameEdit() const { return *name_; }
    QLineEdit& AddressEdit() const { return *address_; }
    QPushButton& OkButton() const { return *ok_; }

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace vantry
