#pragma once
// The "Auto Disconnection List" window: the disconnect list as a two-column report with buttons
// to clear it, add a typed user and remove the selected entry. It edits the live list, so the
// rules see every change at once; it keeps a copy from its opening and puts it back unless it is
// closed with "OK".
#include <QDialog>
#include <functional>
#include <string>

class QMenu;
class QPushButton;
class QTreeWidget;

namespace vantry {

class IMessageBox;
class LiveSettings;
class TKickList;
class TUserNameForm;

class TKickListForm final : public QDialog {
    Q_OBJECT
  public:
    // Placed from the "KickList" keys; none of the three is owned and all must outlive the window.
    TKickListForm(TKickList& list, IMessageBox& box, LiveSettings& settings, QWidget* parent = nullptr);

    // "&Open computer" of the popup, with the selected entry's user name.
    std::function<void(const std::string& name)> OpenComputer;

    // Writes the window's position and size to the "KickList" keys (at shutdown). False when a
    // write failed.
    bool SavePlace();

    QTreeWidget& ListView() const { return *view_; }
    QPushButton& ClearButton() const { return *clear_; }
    QPushButton& AddButton() const { return *add_; }
    QPushButton& RemoveButton() const { return *remove_; }
    QPushButton& OkButton() const { return *ok_; }
    TUserNameForm& UserNameForm() const { return *userName_; }
    QMenu& Popup() const { return *popup_; }

  public slots:
    // Shows the entries again, e.g. after an address update while the window is open.
    void Refresh();
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void AddUser();
    void RemoveUser();
    int SelectedRow() const;
    void ShowPopup(const QPoint& pos);

    TKickList& list_;
    IMessageBox& box_;
    LiveSettings& settings_;
    QTreeWidget* view_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* ok_ = nullptr;
    QMenu* popup_ = nullptr;
    TUserNameForm* userName_ = nullptr;
    bool editing_ = false;
};

}  // namespace vantry
