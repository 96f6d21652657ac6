// The lock on a real X server (scripts/with-x11.sh: Xvfb with two X screens): one window per X
// screen, and the primary window really holds the keyboard and the pointer, so that another X
// client's grab fails while the lock is shown and succeeds again after hide().

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "agent/lock_controller.h"
#include "event_loop_wait.h"
#include "platform/qt_screen_source.h"
#include "test_model.h"
#include "wrapper_support.h"
#include "x11_other_client.h"

namespace kivo::app {
namespace {

using Grab = test::X11OtherClient::Grab;
using test::waitUntil;

struct X11Lock {
    X11Lock()
        : lock(*model, [](bool primary) -> QWidget* { return new QLabel(primary ? "primary" : "secondary"); }, screens) {}
    test::TestModel model{test::TestModelOptions{.withLock = false}};
    QtScreenSource screens;
    LockController lock;
};

TEST(LockOnX11, OneWindowPerXScreen) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const auto qtScreens = QGuiApplication::screens();
    ASSERT_EQ(qtScreens.size(), 2) << "Xvfb runs two X screens";
    X11Lock f;
    f.lock.show();
    const auto windows = f.lock.windows();
    ASSERT_EQ(windows.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        QWidget* w = windows[static_cast<std::size_t>(i)];
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_TRUE(waitUntil([w] { return w->windowHandle()->isExposed(); })) << "window " << i << " is mapped";
        EXPECT_EQ(w->windowHandle()->screen(), qtScreens[i]);
        EXPECT_EQ(w->geometry(), qtScreens[i]->geometry());
        EXPECT_TRUE(w->windowFlags() & Qt::X11BypassWindowManagerHint);
    }
    EXPECT_EQ(f.lock.primaryWindow()->windowHandle()->screen(), QGuiApplication::primaryScreen());
    f.lock.hide();
}

TEST(LockOnX11, ThePrimaryWindowHoldsTheKeyboardAndPointer) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    test::X11OtherClient other;
    ASSERT_TRUE(other.connected());
    ASSERT_EQ(other.grabKeyboard(), Grab::success) << "nobody holds the keyboard before the lock";

    X11Lock f;
    f.lock.show();
    ASSERT_TRUE(waitUntil([&] { return f.lock.holdsGrabs(); })) << "the lock took both grabs";
    EXPECT_EQ(other.grabKeyboard(), Grab::alreadyGrabbed);
    EXPECT_EQ(other.grabPointer(), Grab::alreadyGrabbed);

    // The keeper keeps them.
    f.lock.keepInFront();
    EXPECT_EQ(other.grabKeyboard(), Grab::alreadyGrabbed);

    f.lock.hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(other.grabKeyboard(), Grab::success);
    EXPECT_EQ(other.grabPointer(), Grab::success);
}

}  // namespace
}  // namespace kivo::app

int main(int argc, char** argv) {
    kivo::app::test::startX11TestProgram(argc, argv, KIVO_WITH_X11);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
