// The menu window on a real X server with a tray host (scripts/with-x11.sh: Xvfb and trayer): the
// tray icon is embedded, a click on it (xdotool, a separate X client) opens the menu next to it,
// and the menu, pairing and settings windows are captured from the X screen into the screenshot
// folder. The pairing capture must decode back to the offer's text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdlib>
#include <algorithm>

#include "agent/tray_entry.h"
#include "agent/windows.h"
#include "event_loop_wait.h"
#include "test_model.h"
#include "ui/menu/menu_content.h"
#include "ui/pairing/pairing_view.h"
#include "ui/theme/fonts.h"
#include "ui/ui_factories.h"
#include "wrapper_support.h"

namespace kivo::ui {
namespace {

using app::test::FakeCore;
using app::test::TestModel;
using app::test::TestModelOptions;
using app::test::waitUntil;

// What the X server shows of a window, not what Qt would paint offscreen.
QImage captureFromScreen(QWidget* window) {
    QScreen* screen = window->screen();
    const QRect r = window->frameGeometry();
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

bool manyColours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
    return seen.size() > 20;
}

void save(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(KIVO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name)) << name.toStdString();
}

class TrayOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        t.core->script.hasAccount = true;
        t.core->addDevice({FakeCore::kSelfId, "Testrechner", app::Platform::linux});
        t.core->addDevice({"phone", "Annas iPhone", app::Platform::ios});
        t.core->addProfile({.id = "p1", .name = "Fokus", .color = "#4F46E5", .deviceIds = {FakeCore::kSelfId, "phone"}});
        t.core->script.offer = app::PairingOffer{.qr = "kivo://pair?v=1&d=self-device&n=Büro ÄÖÜ&c=482915",
                                                 .code = "482915",
                                                 .deviceId = FakeCore::kSelfId,
                                                 .expiresAt = int64_t(t.clock.seconds()) + 600};
        t.start();
    }

    TestModel t{TestModelOptions{.withLock = false}};
};

TEST_F(TrayOnX11, AClickOnTheTrayIconOpensTheMenuNextToIt) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) << "no tray host";

    app::TrayEntry tray(*t, [this]() -> QWidget* { return new MenuContent(*t, t.clock, MenuActions{}); });
    tray.start();
    ASSERT_TRUE(tray.hasTray());
    QRect icon;
    ASSERT_TRUE(waitUntil([&] {
        icon = tray.trayIcon()->geometry();
        // Before the tray host embeds it, the icon's window sits unmapped at the origin.
        return !icon.isEmpty() && icon.topLeft() != QPoint(0, 0);
    })) << "the tray icon was not embedded";

    // A real pointer click from another X client, as the user's.
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    ASSERT_FALSE(xdotool.isEmpty()) << "xdotool (package xdotool) is missing";
    const QPoint centre = icon.center();
    QProcess click;
    click.start(xdotool, {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                          QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(click.waitForFinished(10000));
    ASSERT_EQ(click.exitCode(), 0) << click.readAllStandardError().toStdString();

    ASSERT_TRUE(waitUntil([&] { return tray.popup() && tray.popup()->isVisible(); })) << "the menu did not open";
    QWidget* popup = tray.popup();
    ASSERT_TRUE(waitUntil([&] { return popup->windowHandle() && popup->windowHandle()->isExposed(); }));
    const QRect menu = popup->frameGeometry();
    EXPECT_EQ(menu.width(), MenuContent::kWidthPx);
    // The tray sits at the top of the screen: the menu opens right below the icon, on screen.
    EXPECT_EQ(menu.top(), icon.bottom() + 1);
    const QRect screen = popup->screen()->geometry();
    EXPECT_TRUE(screen.contains(menu)) << "menu " << menu.x() << "," << menu.y() << " " << menu.width() << "x"
                                       << menu.height();
    // Centred under the icon, pushed inwards only as far as the screen's edge needs.
    const QRect area = popup->screen()->availableGeometry();
    const int expectedX = std::clamp(centre.x() - menu.width() / 2, area.left(), area.right() + 1 - menu.width());
    EXPECT_LE(std::abs(menu.x() - expectedX), 1);

    // The X server shows the window once Qt has painted it.
    QImage shot;
    EXPECT_TRUE(waitUntil([&] {
        shot = captureFromScreen(popup);
        return manyColours(shot);
    }));
    save(shot, QStringLiteral("menu-x11.png"));
}

TEST_F(TrayOnX11, PairingAndSettingsWindowsOnTheXScreen) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    app::Windows windows;
    windows.setContents(*t, viewFactories(*t, t.clock, windows).windows);

    windows.openPairing();
    QWidget* pairing = windows.window(app::Windows::ID::pairing);
    ASSERT_NE(pairing, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pairing->windowHandle() && pairing->windowHandle()->isExposed(); }));
    // The offer arrives when the window first shows; the window then grows to the offer view.
    auto* view = pairing->findChild<PairingView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return view->state() == PairingView::State::offer && pairing->height() >= view->sizeHint().height();
    }));
    QImage pairingShot;
    EXPECT_TRUE(waitUntil([&] {
        pairingShot = captureFromScreen(pairing);
        return manyColours(pairingShot);
    }));
    save(pairingShot, QStringLiteral("pairing-x11.png"));

    // The code as the X server shows it decodes to the offer's exact text.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty() && qgetenv("CI") == "true") ADD_FAILURE() << "zbarimg (package zbar-tools) is missing";
    if (!zbarimg.isEmpty()) {
        QProcess zbar;
        zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"),
                             QStringLiteral(KIVO_SCREENSHOT_DIR) + QStringLiteral("/pairing-x11.png")});
        ASSERT_TRUE(zbar.waitForFinished(10000));
        QByteArray out = zbar.readAllStandardOutput();
        if (out.endsWith('\n')) out.chop(1);
        EXPECT_EQ(out.toStdString(), t.core->script.offer->qr);
    }
    windows.close(app::Windows::ID::pairing);

    windows.openSettings(app::SettingsTab::profiles);
    QWidget* settings = windows.window(app::Windows::ID::settings);
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings->windowHandle() && settings->windowHandle()->isExposed(); }));
    QImage settingsShot;
    EXPECT_TRUE(waitUntil([&] {
        settingsShot = captureFromScreen(settings);
        return manyColours(settingsShot);
    }));
    save(settingsShot, QStringLiteral("settings-x11.png"));
    windows.close(app::Windows::ID::settings);
}

}  // namespace
}  // namespace kivo::ui

int main(int argc, char** argv) {
    kivo::app::test::startX11TestProgram(argc, argv, KIVO_WITH_X11);
    setenv("LANG", "C.UTF-8", 0);
    setenv("TZ", "Europe/Berlin", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kivo::ui::registerFonts();
    return RUN_ALL_TESTS();
}
