// The lock view: its sizes as a table, the layout they give, the emergency button of the primary
// window only, and the emergency page that closes with the block.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "design_test_helpers.h"
#include "test_model.h"
#include "ui/components/pill_button.h"
#include "ui/emergency/emergency_view.h"
#include "ui/lock/lock_metrics.h"
#include "ui/lock/lock_view.h"
#include "ui/theme/appearance.h"
#include "ui/theme/fonts.h"
#include "ui/theme/palette.h"

namespace kivo::ui {
namespace {

using app::Profile;
using app::Strictness;
using test::button;
using test::shownTexts;

TEST(LockMetrics, FollowTheWindowWithinTheirBounds) {
    struct Case {
        QSizeF size;
        LockMetrics metrics;
    };
    const Case cases[] = {
        {{1440, 900}, {23.4, 165.6, 50.4, 414}},
        {{700, 500}, {16, 80.5, 28, 210}},        // lower clamps of u and M
        {{3840, 2160}, {26, 280, 56, 993.6}},     // upper clamps and the poster cap
        {{0, 0}, {16, 0, 28, 0}},
    };
    for (const Case& c : cases) {
        const LockMetrics m = lockMetrics(c.size);
        EXPECT_NEAR(m.u, c.metrics.u, 1e-9) << c.size.width();
        EXPECT_NEAR(m.P, c.metrics.P, 1e-9) << c.size.width();
        EXPECT_NEAR(m.M, c.metrics.M, 1e-9) << c.size.width();
        EXPECT_NEAR(m.S, c.metrics.S, 1e-9) << c.size.width();
    }
}

class Lock : public ::testing::Test {
protected:
    Lock() : t(app::test::TestModelOptions{.withLock = false}) {}

    void SetUp() override {
        ASSERT_TRUE(registerFonts());
        t.core->script.hasAccount = true;
        t.core->addProfile(Profile{.id = "p1", .name = "Fokus", .deviceIds = {t.core->selfId()}, .strictness = Strictness::normal});
        // 14:05 in Berlin on the day of the manual clock.
        const int64_t since = static_cast<int64_t>(t.clock.seconds()) - 3600;
        t.core->activate("p1", since);
        t.core->script.block = app::DesktopBlock{.active = true, .fullScreen = true, .profileIds = {"p1"}};
        t.start();
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    app::test::TestModel t;
};

TEST_F(Lock, OnlyThePrimaryWindowOffersTheEmergencyExit) {
    LockView primary(*t, t.clock, true);
    LockView secondary(*t, t.clock, false);
    for (LockView* v : {&primary, &secondary}) v->resize(1440, 900);
    ASSERT_NE(primary.emergencyButton(), nullptr);
    EXPECT_EQ(primary.emergencyButton()->text(), QStringLiteral("Notfall-Entsperrung"));
    EXPECT_EQ(primary.emergencyButton()->kind(), PillKind::ghost);
    EXPECT_EQ(secondary.emergencyButton(), nullptr);
    EXPECT_EQ(button(&secondary, QStringLiteral("Notfall-Entsperrung")), nullptr);
    secondary.openEmergency();
    EXPECT_FALSE(secondary.showsEmergency());
    EXPECT_EQ(secondary.emergencyView(), nullptr);

    // Both name the blocking profile in the model's status line.
    EXPECT_EQ(primary.statusText(), QString::fromStdString(t->statusLine()));
    EXPECT_TRUE(primary.statusText().startsWith(QStringLiteral("Fokus ist aktiv · seit ")));
    EXPECT_EQ(secondary.statusText(), primary.statusText());
}

TEST_F(Lock, ThePageIsLaidOutFromTheWindowSize) {
    LockView v(*t, t.clock, true);
    v.show();
    for (const QSize size : {QSize(1440, 900), QSize(700, 500)}) {
        v.resize(size);
        const LockMetrics m = v.metrics();
        const QRect poster = v.posterGeometry();
        const QRectF picture = v.pictureSquare();
        EXPECT_EQ(poster.left(), qCeil(m.M)) << size.width();
        EXPECT_NEAR(picture.width(), m.S, 0.01);
        EXPECT_NEAR(picture.right(), size.width() - 2 * m.M, 1.0);  // margin plus its trailing inset
        EXPECT_GE(picture.left() - poster.right(), m.M - 1);        // at least M between them
        EXPECT_NEAR(poster.center().y(), picture.center().y(), 1.5);
        const QRect buttonRect = v.emergencyButton()->geometry();
        EXPECT_NEAR(buttonRect.bottom() + 1, size.height() - m.M, 1.0);
        EXPECT_NEAR(buttonRect.right() + 1, size.width() - m.M, 1.0);
    }
    // The window is indigo where nothing else is drawn.
    v.resize(700, 500);
    EXPECT_EQ(v.grab().toImage().pixelColor(2, 2), Palette::indigo);
}

TEST_F(Lock, TheEmergencyPageOpensOnACreamCardAndClosesWhenTheBlockEnds) {
    LockView v(*t, t.clock, true);
    v.resize(1440, 900);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QTest::mouseClick(v.emergencyButton(), Qt::LeftButton, {}, v.emergencyButton()->rect().center());
    ASSERT_TRUE(v.showsEmergency());
    EmergencyView* view = v.emergencyView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isCompact());
    EXPECT_FALSE(v.lockPage()->isVisible());
    // Appeared: the one running profile is selected; the card is light whatever the system says.
    EXPECT_EQ(view->state(), EmergencyView::State::choice);
    EXPECT_FALSE(isDark(view));
    // The view is 440 wide with the card's padding of 28 around it, centred in the window.
    EXPECT_EQ(view->width(), 440);
    EXPECT_EQ(v.emergencyCard()->width(), 496);
    EXPECT_EQ(view->mapTo(v.emergencyCard(), QPoint(0, 0)).x(), 28);
    EXPECT_EQ(v.emergencyCard()->mapTo(&v, QPoint(0, 0)).x(), (1440 - 496) / 2);
    EXPECT_NE(button(view, QStringLiteral("Zurück")), nullptr);

    // A pause is requested, then the profile ends elsewhere: the page closes and the request is
    // withdrawn.
    button(view, QStringLiteral("Pause anfragen"))->click();
    ASSERT_TRUE(view->ticket());
    t.core->deactivate("p1");
    t.core->script.block = {};
    t->refresh();
    EXPECT_FALSE(v.showsEmergency());
    EXPECT_TRUE(v.lockPage()->isVisible());
    EXPECT_EQ(v.emergencyView(), nullptr);
    EXPECT_EQ(t.core->count("cancelEmergency"), 1);
    settle();  // the page is deleted once the event loop runs
}

TEST_F(Lock, TheEmergencyScreensCloseButtonReturnsToTheLockPage) {
    LockView v(*t, t.clock, true);
    v.resize(700, 500);
    v.show();
    v.openEmergency();
    ASSERT_TRUE(v.showsEmergency());
    button(v.emergencyView(), QStringLiteral("Zurück"))->click();
    EXPECT_FALSE(v.showsEmergency());
    EXPECT_TRUE(v.lockPage()->isVisible());
    settle();
    // Opened again, a fresh screen.
    v.openEmergency();
    EXPECT_TRUE(v.showsEmergency());
    EXPECT_EQ(v.emergencyView()->state(), EmergencyView::State::choice);
}

}  // namespace
}  // namespace kivo::ui
