// The about box: its fixed texts, its size, and the ticker line that runs while it is open.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <string>
#include <vector>

#include "gui/AboutBox.h"
#include "gui/Ticker.h"

namespace vantry::test {
namespace {

// Steps the ticker text by hand first, then checks the dialog that drives such a text from a
// timer. Each Step call both advances the text and returns what is now visible, so the number of
// calls alone decides the result. A text of n characters needs n steps to grow and n to shrink:
// "abc" is whole at step 3, empty at step 6 and back to "a" at step 7.
TEST(TickerTextTest, TypesOutThenTakesAwayFromTheLeftThenStartsOver) {
    TickerText ticker("abc");
    const std::vector<std::string> expected = {"a", "ab", "abc", "bc", "c", "", "a", "ab", "abc", "bc"};
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < expected.size(); ++i)
        shown.push_back(ticker.Step());
    EXPECT_EQ(shown, expected);
}

TEST(TickerTextTest, TheProgramsNameTakesOneRoundOfTwiceItsLength) {
    const std::string name = kAboutTickerText;
    TickerText ticker(name);
    for (std::size_t i = 0; i < name.size(); ++i)
        ticker.Step();
    EXPECT_EQ(ticker.Shown(), name);
    // The same number of steps again takes the characters away from the left, so the round ends on
    // an empty line and the next step shows the first letter once more.
    for (std::size_t i = 0; i < name.size(); ++i)
        ticker.Step();
    EXPECT_EQ(ticker.Shown(), "");
    EXPECT_EQ(ticker.Step(), "V");
}

TEST(TickerTextTest, AnEmptyTextStaysEmpty) {
    TickerText ticker("");
    EXPECT_EQ(ticker.Step(), "");
    EXPECT_EQ(ticker.Step(), "");
}

TEST(AboutFormTest, ShowsProductVersionAndAWayToTheMaker) {
    TAboutForm about;
    EXPECT_EQ(about.windowTitle(), "[^] About");
    auto text = [&](const char* name) {
        const auto* label = about.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("product"), "Vantry v2.5.4");
    EXPECT_FALSE(text("platform").isEmpty());
    EXPECT_TRUE(text("link").contains(QString::fromLatin1(kAboutWebAddress)));
    const auto* contact = about.findChild<QPlainTextEdit*>(QStringLiteral("contact"));
    ASSERT_NE(contact, nullptr);
    EXPECT_TRUE(contact->isReadOnly());
    EXPECT_FALSE(contact->toPlainText().isEmpty());
    // Fixed size: the user cannot make it larger or smaller.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
}

TEST(AboutFormTest, TheTickerRunsOnlyWhileTheBoxIsOpen) {
    TAboutForm about;
    EXPECT_FALSE(about.TickerTimer().isActive());
    about.show();
    EXPECT_TRUE(about.TickerTimer().isActive());
    EXPECT_EQ(about.TickerTimer().interval(), 200);

    QSignalSpy ticks(&about.TickerTimer(), &QTimer::timeout);
    // The wait ends at the first tick, well before its 5000 ms limit. The form's own slot has run
    // by then, so the label holds exactly one step.
    ASSERT_TRUE(ticks.wait(5000));
    EXPECT_EQ(about.Ticker().text(), "V");

    about.hide();
    EXPECT_FALSE(about.TickerTimer().isActive());
}

}  // namespace
}  // namespace vantry::test
