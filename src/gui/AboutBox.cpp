/*
 * Builds a fixed-size dialog in its constructor and animates one line of it with a timer.
 * showEvent starts the timer and hideEvent stops it; each tick in between takes the next step from
 * text_ and puts it in the ticker label. The child widgets belong to the dialog through Qt's
 * parent links, so nothing here deletes them.
 */
#include "gui/AboutBox.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantry {

namespace {

constexpr const char* kContact =
    "Vantry watches who uses the shared folders of this computer and of the computers you add, "
    "and keeps a history of every connection.\n\n"
    "Questions, ideas and bug reports:\n"
    "the Vantry developers, vantry@example.org";

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QString::fromLatin1(kAboutCaption));

    auto* banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("banner"));
    // A child widget leaves its background to its parent unless told to fill it; without this the
    // palette's Window colour below would not show.
    banner->setAutoFillBackground(true);
    QPalette bannerColours = banner->palette();
    bannerColours.setColor(QPalette::Window, QColor(40, 60, 95));
    bannerColours.setColor(QPalette::WindowText, Qt::white);
    banner->setPalette(bannerColours);
    auto* bannerLayout = new QHBoxLayout(banner);
    auto* picture = new QLabel(banner);
    picture->setPixmap(QIcon(QStringLiteral(":/icons/busy.png")).pixmap(32, 32));
    auto* product = new QLabel(QString::fromLatin1(kAboutProduct), banner);
    product->setObjectName(QStringLiteral("product"));
    QFont big = product->font();
    // Scaled from the default font, so the user's font size still counts: 10 points become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    product->setFont(big);
    bannerLayout->addWidget(picture);
    bannerLayout->addWidget(product, 1);

    auto* platform = new QLabel(QString::fromLatin1(kAboutPlatform), this);
    platform->setObjectName(QStringLiteral("platform"));
    platform->setAlignment(Qt::AlignCenter);

    ticker_ = new QLabel(this);
    ticker_->setObjectName(QStringLiteral("ticker"));
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setBold(true);
    ticker_->setFont(mono);
    ticker_->setAlignment(Qt::AlignCenter);
    // As high as a full line even while it is empty, so the box does not twitch.
    ticker_->setMinimumHeight(ticker_->fontMetrics().height());

    auto* contact = new QPlainTextEdit(QString::fromLatin1(kContact), this);
    contact->setObjectName(QStringLiteral("contact"));
    contact->setReadOnly(true);
    contact->setFixedHeight(contact->fontMetrics().lineSpacing() * 7);

    const QString address = QString::fromLatin1(kAboutWebAddress);
    // One arg() call replaces both %1 marks, so the address is the link's target and its visible
    // text.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(address), this);
    link->setObjectName(QStringLiteral("link"));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(banner);
    layout->addWidget(platform);
    layout->addWidget(ticker_);
    layout->addWidget(contact);
    layout->addWidget(link);
    layout->addWidget(buttons);

    timer_.setInterval(kAboutTickerMs);
    connect(&timer_, &QTimer::timeout, this, &TAboutForm::TickerTimerTimer);

    setMinimumWidth(380);
    // Needs the filled layout, since sizeHint() comes from it. A hint of 350 by 300 becomes 380 by
    // 300 through the minimum width set above.
    setFixedSize(sizeHint().expandedTo(minimumSize()));
}

void TAboutForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    timer_.start();
}

void TAboutForm::hideEvent(QHideEvent* event) {
    timer_.stop();
    QDialog::hideEvent(event);
}

// Nothing resets text_ when the box is hidden, so a box shown again goes on from the step where it
// stopped.
void TAboutForm::TickerTimerTimer() {
    ticker_->setText(QString::fromStdString(text_.Step()));
}

}  // namespace vantry
