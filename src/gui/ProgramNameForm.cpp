/*
 * Collects one program path, either typed into the line edit or picked through the file chooser,
 * and looks up the themed icon for such a path. Both ways of input end in the same edit, which is
 * the dialog's only stored answer: Text() reads it directly. Dismissal empties that edit before
 * the dialog closes, so its contents can be read after either outcome.
 */
#include "gui/ProgramNameForm.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/FileChooser.h"
#include "policy/KickList.h"

namespace vantry {

QIcon ProgramIcon(const std::string& path) {
    // Listed paths are upper-cased; theme icon names are lower-case program names.
    const QString name = QFileInfo(QString::fromStdString(path)).fileName().toLower();
    // The directory is dropped before the lookup: "/USR/BIN/FIREFOX" asks the theme for "firefox".
    // A path ending in a slash has no file name, and the empty check sends it to the generic icon.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    return QIcon::fromTheme(QStringLiteral("application-x-executable"));
}

// The chooser is kept by reference and used on later clicks, so it must outlive the dialog.
TProgramNameForm::TProgramNameForm(IFileChooser& files, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      files_(files) {
    setWindowTitle("Program name");
    setObjectName("ProgramNameForm");
    auto* label = new QLabel("Program name:", this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("ProgramNameEdit");
    edit_->setMinimumWidth(260);
    label->setBuddy(edit_);
    browse_ = new QToolButton(this);
    browse_->setObjectName("SpeedButton");
    browse_->setToolTip("Select a program file");
    browse_->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    // A theme without this icon would leave a blank button, so the dots stand in for it.
    if (browse_->icon().isNull())
        browse_->setText("...");
    // The default button takes Enter from the field.
    ok_ = new QPushButton("OK", this);
    ok_->setDefault(true);
    cancel_ = new QPushButton("Cancel", this);
    // With auto-default off, Enter still goes to OK even while Cancel has the focus.
    cancel_->setAutoDefault(false);

    auto* row = new QHBoxLayout;
    row->addWidget(edit_, 1);
    row->addWidget(browse_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(browse_, &QToolButton::clicked, this, [this] { SpeedButtonClick(); });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Hand-typed text comes back exactly as typed; only a picked path is upper-cased.
std::string TProgramNameForm::Text() const {
    return edit_->text().toStdString();
}

void TProgramNameForm::Clear() {
    edit_->clear();
}

// An empty path from the chooser means nothing to take over, and whatever was typed before stays
// in the field.
void TProgramNameForm::SpeedButtonClick() {
    const std::string path = files_.OpenExecutable();
    if (!path.empty())
        edit_->setText(QString::fromStdString(UpperAscii(path)));
}

// Qt routes Escape and the close box here as well as Cancel, so clearing in this one place covers
// all three.
void TProgramNameForm::reject() {
    Clear();
    QDialog::reject();
}

void TProgramNameForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    edit_->setFocus();
}

}  // namespace vantry
