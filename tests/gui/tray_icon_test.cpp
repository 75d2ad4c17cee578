// The tray icon component: what reaches the notification area and when, the tool-tip's limit,
// and the mouse.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <memory>

#include "gui/GuiFakes.h"
#include "gui/TrayIcon.h"

namespace vantry::test {
namespace {

// Drives a TTrayIcon against a fake host and checks both directions of traffic. Setting the icon,
// tool-tip or active state must show up as Add, Modify or Delete calls in the host's record, while
// mouse events fired from the host must come back through the handlers set on the component. The
// fixture gives each test a new, inactive icon with an empty record. The lifetime test builds its
// own pair, because it has to destroy the component and then look at what was recorded.
QIcon Solid(Qt::GlobalColor colour) {
    QPixmap pixmap(8, 8);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

class TrayIconTest : public testing::Test {
  protected:
    // The tray owns the host; this plain pointer is only for looking at it. It must stay declared
    // before the tray, since members are initialised in order and the tray's initialiser reads it.
    FakeTrayHost* host = new FakeTrayHost;
    TTrayIcon tray{std::unique_ptr<ITrayHost>(host)};
};

TEST_F(TrayIconTest, ToolTipIsCutToItsLimitWhereverItIsSeen) {
    struct Case {
        int length;
        int kept;
    };
    // Both sides of the limit of 62: a text of 62 stays whole, one of 63 loses its last letter.
    const Case cases[] = {{0, 0}, {61, 61}, {62, 62}, {63, 62}, {70, 62}};
    // Activated first, so that the host has a call for back() to read.
    tray.SetActive(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QString text;
        for (int i = 0; i < c.length; ++i)
            text += QChar(u'a' + i % 26);
        tray.SetToolTip(text);
        EXPECT_EQ(tray.ToolTip(), text.left(c.kept));
        EXPECT_EQ(host->calls.back().toolTip, text.left(c.kept));
    }
}

TEST_F(TrayIconTest, ToolTipIsNeverCutInsideACharacter) {
    // 61 letters, then a character outside the basic plane (two UTF-16 units) across the limit.
    const QString text =
        QString(61, QChar(u'x')) + QString::fromUtf8("\xF0\x9F\x93\x81") + QStringLiteral("tail");
    tray.SetToolTip(text);
    // The two-unit character takes units 62 and 63. A plain cut at 62 would keep half of it, so
    // the whole character goes and 61 letters remain.
    EXPECT_EQ(tray.ToolTip(), QString(61, QChar(u'x')));
}

TEST_F(TrayIconTest, TheSameActiveValueTwiceAddsOrDeletesOnlyOnce) {
    tray.SetActive(true);
    tray.SetActive(true);
    EXPECT_EQ(host->Count("Add"), 1);
    tray.SetActive(false);
    tray.SetActive(false);
    EXPECT_EQ(host->Count("Delete"), 1);
    tray.SetActive(true);
    // The count runs over the whole test: one Add from the first activation, one from this.
    EXPECT_EQ(host->Count("Add"), 2);
}

TEST_F(TrayIconTest, ChangesWhileInactiveWaitUntilItIsActivated) {
    tray.SetIcon(Solid(Qt::red));
    tray.SetToolTip(QStringLiteral("first"));
    tray.SetIcon(Solid(Qt::green));
    tray.SetToolTip(QStringLiteral("latest"));
    EXPECT_TRUE(host->calls.empty());

    tray.SetActive(true);
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].what, "Add");
    EXPECT_EQ(host->calls[0].toolTip, "latest");
    // QIcon has no equality operator, so the cache key tells whether the host got the current
    // icon.
    EXPECT_EQ(host->calls[0].iconKey, tray.Icon().cacheKey());

    // While active every change goes out at once.
    tray.SetToolTip(QStringLiteral("now"));
    EXPECT_EQ(host->calls.back().what, "Modify");
    EXPECT_EQ(host->calls.back().toolTip, "now");
}

TEST_F(TrayIconTest, ClicksReachTheirOwnHandlers) {
    int clicks = 0, doubleClicks = 0;
    tray.OnClick = [&] { ++clicks; };
    tray.OnDblClick = [&] { ++doubleClicks; };
    host->Fire(ITrayHost::Mouse::Click);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, 0);
    host->Fire(ITrayHost::Mouse::DoubleClick);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, 1);
    // No handler set: nothing happens.
    tray.OnClick = nullptr;
    host->Fire(ITrayHost::Mouse::Click);
}

TEST_F(TrayIconTest, RightClickWithoutAMenuStillReportsWhereItWas) {
    tray.CursorPos = [] { return QPoint(640, 790); };
    std::vector<QPoint> seen;
    tray.OnRightClick = [&](Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint at) {
        EXPECT_EQ(button, Qt::RightButton);
        EXPECT_EQ(mods, Qt::NoModifier);
        seen.push_back(at);
    };
    host->Fire(ITrayHost::Mouse::RightClick);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], QPoint(640, 790));
}

TEST_F(TrayIconTest, RightClickShowsTheMenuAtTheMouseBeforeReporting) {
    QMenu menu;
    menu.addAction(QStringLiteral("&Open Vantry"));
    tray.PopupMenu = &menu;
    tray.CursorPos = [] { return QPoint(200, 300); };
    bool menuUpWhenReported = false;
    tray.OnRightClick = [&](Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
        // Visibility is read inside the handler, because a check after Fire could not tell which
        // came first.
        menuUpWhenReported = menu.isVisible();
    };

    host->Fire(ITrayHost::Mouse::RightClick);

    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(menuUpWhenReported);
    menu.hide();
}

TEST(TrayIconLifetimeTest, AShowingIconIsRemovedWhenTheComponentGoes) {
    struct Case {
        bool active;
        std::vector<std::string> calls;
    };
    const Case cases[] = {{true, {"Add", "Delete"}}, {false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        auto* host = new FakeTrayHost;
        // Taken before the tray exists, because the host is destroyed with the tray and the record
        // is read after that.
        const auto journal = host->journal;
        {
            TTrayIcon tray{std::unique_ptr<ITrayHost>(host)};
            tray.SetActive(c.active);
        }
        EXPECT_EQ(*journal, c.calls);
    }
}

}  // namespace
}  // namespace vantry::test
