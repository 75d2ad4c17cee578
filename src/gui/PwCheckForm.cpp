/*
 * Asks for the access password and remembers in accepted_ whether the latest showing was answered
 * correctly. Each showing first resets that flag in event(), then showEvent() centres the window;
 * OkButtonClick() sets it only after the check succeeds, and reject() clears it again. The stored
 * password comes from the live settings at each attempt, and a failed attempt leaves the dialog
 * open for another. The centring helper is a free function that works on whichever widget it is
 * given.
 */
#include "gui/PwCheckForm.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "policy/AccessPassword.h"
#include "policy/LiveSettings.h"

namespace vantry {

// Centres the frame, title bar included, within the area that panels and docks leave free. A
// 400x200 frame on a free area of 1920x1080 at the origin has its corner moved to (760, 440). With
// no screen at all the window stays where it is.
void CentreOnScreen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

// Settings and message box are held by reference and used at each click on OK, so both must
// outlive the dialog.
TpwCheckForm::TpwCheckForm(LiveSettings& settings, IMessageBox& box, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      box_(box) {
    setWindowTitle("Password Verification");
    setObjectName("pwCheckForm");

    auto* picture = new QLabel(this);
    QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-password"));
    // The theme may lack a password icon; the program's own idle picture then fills the place.
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/icons/idle.png"));
    picture->setPixmap(icon.pixmap(32, 32));
    auto* prompt = new QLabel("Please Enter Your Password:", this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("PasswordEdit");
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMinimumWidth(200);
    prompt->setBuddy(edit_);

    product_ = new QLabel("Vantry", this);
    product_->setObjectName("ProductLabel");
    QFont font = product_->font();
    font.setBold(true);
    font.setItalic(true);
    font.setUnderline(true);
    product_->setFont(font);
    // A label normally leaves its background to the parent; without this the black Window colour
    // set below would not be painted and the white text would stand on the dialog's own
    // background.
    product_->setAutoFillBackground(true);
    QPalette palette = product_->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    product_->setPalette(palette);
    product_->setContentsMargins(6, 2, 6, 2);

    // The default button takes Enter from the field.
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(prompt, 0, 1);
    grid->addWidget(edit_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(product_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // OK is not connected to accept() directly: the dialog may close as accepted only after the
    // password check.
    connect(ok_, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TpwCheckForm::OkButtonClick() {
    if (CheckAccessPassword(settings_.StoredPassword(), edit_->text().toStdString())) {
        // Set before accept(), so code that reacts to the dialog closing already sees the right
        // answer.
        accepted_ = true;
        accept();
        return;
    }
    box_.Show(BoxKind::Error, "Invalid password.");
}

void TpwCheckForm::reject() {
    accepted_ = false;
    QDialog::reject();
}

// QDialog's own handler may place the dialog relative to its parent, so the centring has to come
// after it to last.
void TpwCheckForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnScreen(*this);
}

// Runs ahead of showEvent(), which QDialog::event() dispatches at the end. Nothing is swallowed
// here: each event is still passed on to the base class.
bool TpwCheckForm::event(QEvent* event) {
    if (event->type() == QEvent::Show) {
        // Each showing starts unanswered. Not on every activation: that event may arrive after an
        // answer already closed the dialog.
        accepted_ = false;
        raise();
        activateWindow();
    }
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate)
        edit_->setFocus();
    return QDialog::event(event);
}

}  // namespace vantry
