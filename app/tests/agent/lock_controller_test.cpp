// The lock controller on the offscreen platform with two screens (see two_screens.json, set by the
// test's CTest environment): one covering window per screen, only the primary one with the
// emergency content and the grabs, rebuilt when screens change, and nothing left after hide().

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "agent/lock_controller.h"
#include "fake_screen_source.h"
#include "test_model.h"

namespace kivo::app {
namespace {

void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A lock controller over a fake screen source, recording what its content factory was asked.
struct LockFixture {
    explicit LockFixture(std::vector<ScreenInfo> screens, int primary)
        : source(std::move(screens), primary),
          lock(*model, [this](bool primary) -> QWidget* {
              asked.push_back(primary);
              auto* label = new QLabel(primary ? QStringLiteral("primary") : QStringLiteral("secondary"));
              label->setObjectName(primary ? QStringLiteral("withEmergencyButton") : QStringLiteral("plain"));
              return label;
          }, source) {}

    ~LockFixture() {
        if (lock.isShown()) lock.hide();
        settle();
    }

    static std::vector<ScreenInfo> appScreens() {
        std::vector<ScreenInfo> all;
        for (QScreen* s : QGuiApplication::screens()) all.push_back({s->geometry(), s});
        return all;
    }

    int lockWidgetsAlive() const {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName().startsWith(QStringLiteral("kivoLock"));
        return n;
    }

    bool keeperRunning() const {
        for (QTimer* t : lock.findChildren<QTimer*>()) {
            if (t->isActive() && t->interval() == 1500) return true;
        }
        return false;
    }

    test::TestModel model{test::TestModelOptions{.withLock = false}};
    FakeScreenSource source;
    std::vector<bool> asked;
    LockController lock;
};

class LockControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2)
            << "needs the two-screen offscreen platform (QT_QPA_PLATFORM=offscreen:configfile=two_screens.json)";
    }
};

TEST_F(LockControllerTest, TwoScreensGetTwoWindowsAndOnlyThePrimaryHasTheEmergencyContent) {
    // The second screen is the primary one: the order of the windows follows the screens.
    LockFixture f(LockFixture::appScreens(), 1);
    f.lock.show();
    EXPECT_TRUE(f.lock.isShown());
    const std::vector<QWidget*> windows = f.lock.windows();
    ASSERT_EQ(windows.size(), 2u);
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < 2; ++i) {
        QWidget* w = windows[static_cast<std::size_t>(i)];
        EXPECT_EQ(w->geometry(), screens[i]->geometry()) << i;
        EXPECT_EQ(w->screen(), screens[i]) << i;
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0x4F, 0x46, 0xE5));
    }
    EXPECT_EQ(f.asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(f.lock.primaryWindow(), windows[1]);
    EXPECT_NE(windows[1]->findChild<QWidget*>(QStringLiteral("withEmergencyButton")), nullptr);
    EXPECT_EQ(windows[0]->findChild<QWidget*>(QStringLiteral("withEmergencyButton")), nullptr);
    EXPECT_TRUE(f.keeperRunning());

    // Only the controller takes a lock window away.
    windows[0]->close();
    EXPECT_TRUE(windows[0]->isVisible());
}

TEST_F(LockControllerTest, WithoutAReportedPrimaryTheFirstScreenIsPrimary) {
    LockFixture f(LockFixture::appScreens(), -1);
    f.lock.show();
    ASSERT_EQ(f.lock.windows().size(), 2u);
    EXPECT_EQ(f.asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.lock.primaryWindow(), f.lock.windows()[0]);
}

TEST_F(LockControllerTest, NoScreensMeansNoWindowsAndTheKeeperDoesNotRebuild) {
    LockFixture f({}, -1);
    f.lock.show();
    EXPECT_TRUE(f.lock.isShown());
    EXPECT_TRUE(f.lock.windows().empty());
    EXPECT_EQ(f.lock.primaryWindow(), nullptr);
    f.lock.keepInFront();
    EXPECT_TRUE(f.asked.empty());
}

TEST_F(LockControllerTest, RebuildsWhenAScreenGoesAwayOrTheKeeperFindsADifferentCount) {
    const auto both = LockFixture::appScreens();
    LockFixture f(both, 0);
    f.lock.show();
    ASSERT_EQ(f.lock.windows().size(), 2u);
    f.asked.clear();

    // The first screen is unplugged: the change report rebuilds at once, the remaining one is primary.
    f.source.setScreens({both[1]}, 0);
    ASSERT_EQ(f.lock.windows().size(), 1u);
    EXPECT_EQ(f.lock.windows()[0]->geometry(), both[1].geometry);
    EXPECT_EQ(f.asked, std::vector<bool>{true});
    settle();
    EXPECT_EQ(f.lockWidgetsAlive(), 1);

    // A screen appears without a report: the keeper notices the count.
    f.asked.clear();
    f.source.setScreensSilently(both, 0);
    f.lock.keepInFront();
    EXPECT_EQ(f.lock.windows().size(), 2u);
    EXPECT_EQ(f.asked, (std::vector<bool>{true, false}));

    // Same count: the keeper leaves the windows alone.
    const auto before = f.lock.windows();
    f.lock.keepInFront();
    EXPECT_EQ(f.lock.windows(), before);
}

TEST_F(LockControllerTest, HideLeavesNothingAndAShowLaterBuildsAfresh) {
    const auto both = LockFixture::appScreens();
    LockFixture f(both, 0);
    f.lock.show();
    f.lock.hide();
    EXPECT_FALSE(f.lock.isShown());
    EXPECT_TRUE(f.lock.windows().empty());
    EXPECT_EQ(f.lock.primaryWindow(), nullptr);
    EXPECT_FALSE(f.lock.holdsGrabs());
    settle();
    EXPECT_EQ(f.lockWidgetsAlive(), 0);
    EXPECT_FALSE(f.keeperRunning());

    // No observer is left: a screen change and the keeper do nothing while hidden.
    f.asked.clear();
    f.source.setScreens({both[0]}, 0);
    f.lock.keepInFront();
    EXPECT_TRUE(f.asked.empty());
    EXPECT_TRUE(f.lock.windows().empty());

    f.lock.show();
    EXPECT_EQ(f.lock.windows().size(), 1u);
    EXPECT_EQ(f.asked, std::vector<bool>{true});
    EXPECT_TRUE(f.keeperRunning());
}

TEST_F(LockControllerTest, DroppedWindowsAwaitingDeletionKeepNoCallbackIntoTheController) {
    // Hidden or replaced windows are deleted later, possibly after the controller is gone: an expose
    // event meanwhile must find no filter that calls back into it.
    LockFixture f(LockFixture::appScreens(), 0);
    const auto watcherOf = [](QWidget* window) {
        return window->findChild<QObject*>(QStringLiteral("kivoLockExposeWatcher"));
    };
    f.lock.show();
    QPointer<QWidget> first = f.lock.primaryWindow();
    ASSERT_TRUE(first);
    ASSERT_NE(watcherOf(first), nullptr) << "the shown primary window re-grabs when it is exposed";

    f.lock.rebuildWindows();
    ASSERT_TRUE(first) << "a replaced window is deleted later, not at once";
    EXPECT_EQ(watcherOf(first), nullptr);
    QPointer<QWidget> second = f.lock.primaryWindow();
    ASSERT_TRUE(second);
    EXPECT_NE(watcherOf(second), nullptr);

    f.lock.hide();
    ASSERT_TRUE(second);
    EXPECT_EQ(watcherOf(second), nullptr);
    settle();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kivo::app
