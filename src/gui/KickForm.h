#pragma once
// The "Disconnection Mode" dialog: three radio buttons that always show the engine's mode and set
// it when clicked, live at once, with "OK" to close and "&View List" for the disconnect list.
#include <QDialog>

#include "policy/Kick.h"

class QAbstractButton;
class QButtonGroup;
class QPushButton;
class QRadioButton;

namespace vantry {

class TKickForm final : public QDialog {
    Q_OBJECT
  public:
    // Shows the engine's mode at once and follows it from then on; the engine must outlive the
    // dialog or be told nothing once the dialog is gone (the listener checks).
    explicit TKickForm(TKickEngine& engine, QWidget* parent = nullptr);

    // The checked button's mode: what "WhoToKick" is written from at shutdown.
    DisconnectMode SelectedMode() const;

    QRadioButton& ModeButton(DisconnectMode mode) const;
    QPushButton& OkButton() const { return *ok_; }
    QPushButton& ViewListButton() const { return *viewList_; }

  signals:
    // "&View List": whoever owns the disconnect list window opens it modally.
    void ViewListRequested();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowMode(DisconnectMode mode);

    TKickEngine& engine_;
    QButtonGroup* group_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* viewList_ = nullptr;
};

}  // namespace vantry
