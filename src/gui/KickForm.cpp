/*
 * Shows the engine's disconnection mode as three exclusive radio buttons and keeps both sides in
 * step. A click goes to the engine at once, and a mode change reported by the engine comes back
 * through a listener that checks the matching button. Since clicks take effect immediately,
 * closing the dialog in any way undoes nothing.
 */
#include "gui/KickForm.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <iterator>

namespace vantry {

namespace {

// Paired by index with kModeTexts; a new mode needs an entry at the same place in both.
constexpr DisconnectMode kModes[] = {DisconnectMode::KickNobody, DisconnectMode::KickList,
                                     DisconnectMode::KickAll};
constexpr int kOptionsWidth = 240;
constexpr const char* kModeTexts[] = {"Disconnection Off", "Disconnection via List", "Disconnect All Users"};

}  // namespace

TKickForm::TKickForm(TKickEngine& engine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      engine_(engine) {
    setWindowTitle("Disconnection Mode");

    auto* options = new QGroupBox("Disconnect Options", this);
    // Wide enough for the caption in the title bar, which is wider than the buttons need.
    options->setMinimumWidth(kOptionsWidth);
    auto* optionsLayout = new QVBoxLayout(options);
    group_ = new QButtonGroup(this);
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        auto* button = new QRadioButton(kModeTexts[i], options);
        // The mode's numeric value serves as the button's id, which lets a click be cast back to a
        // mode and ModeButton find the button.
        group_->addButton(button, static_cast<int>(kModes[i]));
        optionsLayout->addWidget(button);
    }

    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    viewList_ = new QPushButton("&View List", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(viewList_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(options);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // idClicked comes from the user only, so showing a mode never sets it again.
    connect(group_, &QButtonGroup::idClicked, this,
            [this](int id) { engine_.SetDisconnectMode(static_cast<DisconnectMode>(id)); });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(viewList_, &QPushButton::clicked, this, &TKickForm::ViewListRequested);

    // The listener is not removed when the dialog goes; the QPointer is null by then and the call
    // does nothing.
    engine_.AddModeListener([self = QPointer<TKickForm>(this)](DisconnectMode mode) {
        if (self)
            self->ShowMode(mode);
    });
    // Checks a button from the start, so SelectedMode has a real choice to report.
    ShowMode(engine_.Mode());
}

DisconnectMode TKickForm::SelectedMode() const {
    if (ModeButton(DisconnectMode::KickNobody).isChecked())
        return DisconnectMode::KickNobody;
    if (ModeButton(DisconnectMode::KickList).isChecked())
        return DisconnectMode::KickList;
    // Reached when neither of the first two is checked, so this is also the answer if no button
    // were.
    return DisconnectMode::KickAll;
}

QRadioButton& TKickForm::ModeButton(DisconnectMode mode) const {
    // The mode must be one of kModes: for another id the group returns null, which is dereferenced
    // here.
    return *static_cast<QRadioButton*>(group_->button(static_cast<int>(mode)));
}

void TKickForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ok_->setFocus();
}

void TKickForm::ShowMode(DisconnectMode mode) {
    // The group is exclusive: checking one button unchecks the others.
    ModeButton(mode).setChecked(true);
}

}  // namespace vantry
