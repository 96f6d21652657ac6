// The menu window on a real X server with a tray host (scripts/with-x11.sh: Xvfb and trayer): the
// tray icon is embedded, a click on it (xdotool, a separate X client) opens the menu next to it,
// and the menu, pairing and settings windows are captured from the X screen into the screenshot
// folder. The pairing capture must decode back to the offer's text. The tray host's colours are read
// from the property a test sets on trayer's window and on a stand-in tray host of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QSignalSpy>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <string>

#include <xcb/xcb.h>

#include "agent/tray_entry.h"
#include "agent/windows.h"
#include "event_loop_wait.h"
#include "platform/x11_tray_host_colors.h"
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

// Another X client that plays with the tray host's colours: sets the property on the selection's
// owner, or becomes a tray host of its own.
class TrayHostClient {
public:
    TrayHostClient() {
        int screen = 0;
        c_ = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c_)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
        root_ = it.data->root;
        selection_ = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
        colors_ = atom("_NET_SYSTEM_TRAY_COLORS");
        manager_ = atom("MANAGER");
    }
    ~TrayHostClient() { xcb_disconnect(c_); }
    bool connected() const { return !xcb_connection_has_error(c_); }

    xcb_window_t owner() {
        auto* reply = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr);
        const xcb_window_t window = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        free(reply);
        return window;
    }

    // Foreground, error, warning, success: 16-bit red, green, blue each.
    void setColors(xcb_window_t window, const std::array<uint32_t, 12>& values) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, colors_, XCB_ATOM_CARDINAL, 32, 12, values.data());
        xcb_flush(c_);
    }
    void setWrongType(xcb_window_t window) {
        const std::array<uint32_t, 12> values{};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, colors_, XCB_ATOM_INTEGER, 32, 12, values.data());
        xcb_flush(c_);
    }
    void removeColors(xcb_window_t window) {
        xcb_delete_property(c_, window, colors_);
        xcb_flush(c_);
    }

    xcb_window_t createWindow() {
        const xcb_window_t window = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(c_);
        return window;
    }
    // Takes the tray selection for `window` and announces it, as a tray host does.
    void takeTraySelection(xcb_window_t window) {
        xcb_set_selection_owner(c_, window, selection_, XCB_CURRENT_TIME);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root_;
        message.type = manager_;
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = selection_;
        message.data.data32[2] = window;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
        xcb_flush(c_);
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(c_, window);
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return a;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t selection_ = XCB_ATOM_NONE, colors_ = XCB_ATOM_NONE, manager_ = XCB_ATOM_NONE;
};

std::array<uint32_t, 12> colorsWithForeground(uint32_t r, uint32_t g, uint32_t b) {
    // The other three colours are kivo's business only as far as they must not be mistaken for
    // the foreground.
    return {r, g, b, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
}

TEST(TrayHostColorsOnX11, FollowsThePropertyOnTheTrayHostsWindow) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    TrayHostClient host;
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(waitUntil([&] { return host.owner() != XCB_WINDOW_NONE; })) << "no tray host";
    const xcb_window_t trayer = host.owner();
    host.removeColors(trayer);

    app::X11TrayHostColors colors;
    ASSERT_TRUE(colors.connected());
    QSignalSpy changed(&colors, &app::TrayHostColors::changed);
    EXPECT_EQ(colors.foreground(), std::nullopt);

    const std::optional<QColor> light = QColor::fromRgba64(0xffff, 0xf000, 0xe000);
    host.setColors(trayer, colorsWithForeground(0xffff, 0xf000, 0xe000));
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == light; }));
    EXPECT_EQ(changed.count(), 1);

    const std::optional<QColor> dark = QColor::fromRgba64(0x1000, 0x2000, 0x3000);
    host.setColors(trayer, colorsWithForeground(0x1000, 0x2000, 0x3000));
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == dark; }));

    // A property of another type is no announcement, and neither is a removed one.
    host.setWrongType(trayer);
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == std::nullopt; }));
    host.setColors(trayer, colorsWithForeground(0x1000, 0x2000, 0x3000));
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == dark; }));
    host.removeColors(trayer);
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == std::nullopt; }));
    EXPECT_EQ(changed.count(), 5);

    // Read at start too, not only on a change.
    host.setColors(trayer, colorsWithForeground(0xffff, 0xf000, 0xe000));
    app::X11TrayHostColors later;
    EXPECT_EQ(later.foreground(), light);
}

TEST(TrayHostColorsOnX11, FollowsANewTrayHostAndItsGoing) {
    KIVO_REQUIRE_WRAPPERS("KIVO_X11");
    TrayHostClient host;
    ASSERT_TRUE(host.connected());
    ASSERT_TRUE(waitUntil([&] { return host.owner() != XCB_WINDOW_NONE; })) << "no tray host";
    host.removeColors(host.owner());
    app::X11TrayHostColors colors;
    EXPECT_EQ(colors.foreground(), std::nullopt);

    // Another host takes the tray over (a panel restarts) with its colours already announced: they
    // are read when it announces itself.
    TrayHostClient standIn;
    ASSERT_TRUE(standIn.connected());
    const xcb_window_t first = standIn.createWindow();
    standIn.setColors(first, colorsWithForeground(0xeeee, 0xeeee, 0xeeee));
    standIn.takeTraySelection(first);
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == QColor::fromRgba64(0xeeee, 0xeeee, 0xeeee); }));
    EXPECT_EQ(host.owner(), first);

    // And again, while the window of the host before stays: only the announcement tells.
    const xcb_window_t second = standIn.createWindow();
    standIn.setColors(second, colorsWithForeground(0x3333, 0x3333, 0x3333));
    standIn.takeTraySelection(second);
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == QColor::fromRgba64(0x3333, 0x3333, 0x3333); }));

    // The host goes away: nothing is announced any more.
    standIn.destroy(second);
    EXPECT_TRUE(waitUntil([&] { return colors.foreground() == std::nullopt; }));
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
