#pragma once
// The "Program name" dialog: the path of a program whose run disconnects everybody. The small
// button picks an executable file; "OK" or Enter accepts; "Cancel" or the close box clears the
// field, so nothing is added.
#include <QDialog>
#include <QIcon>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace vantry {

class IFileChooser;

// A listed program's row icon: the icon theme's icon of that program's name where it has one,
// else the theme's executable icon (none when the theme has neither).
QIcon ProgramIcon(const std::string& path);

class TProgramNameForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TProgramNameForm(IFileChooser& files, QWidget* parent = nullptr);

    std::string Text() const;
    void Clear();

    QLineEdit& Edit() const { return *edit_; }
    QToolButton& BrowseButton() const { return *browse_; }
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& CancelButton() const { return *cancel_; }

    void SpeedButtonClick();

  public slots:
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    IFileChooser& files_;
    QLineEdit* edit_ = nullptr;
    QToolButton* browse_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace vantry
