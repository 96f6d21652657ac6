// The tray icon's drawing in its four states (by the colour class of a few telling pixels), its
// cache, the state choice and the tray entry's window form where no tray host runs (offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include "agent/tray_icon.h"
#include "agent/tray_entry.h"
#include "test_model.h"

namespace kivo::app {
namespace {

using TrayIcon::State;

enum class Pixel { clear, ink, faintInk, indigo, paleIndigo };

const char* name(Pixel p) {
    switch (p) {
        case Pixel::clear: return "clear";
        case Pixel::ink: return "ink";
        case Pixel::faintInk: return "ink at 45 %";
        case Pixel::indigo: return "indigo";
        case Pixel::paleIndigo: return "indigo under translucent white";
    }
    return "?";
}

// The class of a pixel of an icon drawn in black ink.
std::optional<Pixel> classify(QColor c) {
    if (c.alpha() < 20) return Pixel::clear;
    const int r = c.red(), g = c.green(), b = c.blue(), a = c.alpha();
    if (r < 20 && g < 20 && b < 20 && a > 235) return Pixel::ink;
    if (r < 20 && g < 20 && b < 20 && a > 100 && a < 130) return Pixel::faintInk;
    if (a > 235 && std::abs(r - 79) < 12 && std::abs(g - 70) < 12 && std::abs(b - 229) < 12) return Pixel::indigo;
    // White at 0.55 over #4F46E5: about (176, 172, 243).
    if (a > 235 && r > 150 && r < 200 && g > 145 && g < 200 && b > 230) return Pixel::paleIndigo;
    return std::nullopt;
}

TEST(TrayIcon, PixelClassesPerState) {
    // At 36 px one point of the 18-point drawing is two pixels. Spots (in image pixels, y down):
    // the centre, the ring's bottom (the drawing's y 3.7 is 7.4 px above the bottom edge), the
    // exclamation mark's bar (drawing y 7.6 … 13.2) and dot (4.6 … 6.3), and a corner outside the disc.
    const QPoint centre(18, 18), ringBottom(18, 28), bar(18, 36 - 20), dot(18, 36 - 11), corner(1, 1),
        betweenRingAndEdge(18, 36 - 5);
    struct Case {
        State state;
        Pixel centre, ring, bar, dot, corner, rim;
    };
    const Case cases[] = {
        {State::unpaired, Pixel::faintInk, Pixel::clear, Pixel::faintInk, Pixel::faintInk, Pixel::clear, Pixel::faintInk},
        {State::ready, Pixel::ink, Pixel::clear, Pixel::ink, Pixel::ink, Pixel::clear, Pixel::ink},
        {State::locked, Pixel::indigo, Pixel::paleIndigo, Pixel::indigo, Pixel::indigo, Pixel::clear, Pixel::indigo},
        {State::problem, Pixel::clear, Pixel::ink, Pixel::clear, Pixel::clear, Pixel::clear, Pixel::ink},
    };
    for (const Case& c : cases) {
        const QImage image = TrayIcon::render(c.state, 36, Qt::black);
        ASSERT_EQ(image.size(), QSize(36, 36));
        const std::pair<QPoint, Pixel> spots[] = {{centre, c.centre}, {ringBottom, c.ring}, {bar, c.bar},
                                                  {dot, c.dot},       {corner, c.corner},   {betweenRingAndEdge, c.rim}};
        for (const auto& [at, expected] : spots) {
            const auto got = classify(image.pixelColor(at));
            EXPECT_TRUE(got && *got == expected)
                << "state " << int(c.state) << " at (" << at.x() << "," << at.y() << "): expected " << name(expected)
                << ", got " << (got ? name(*got) : "no class") << " " << image.pixelColor(at).name(QColor::HexArgb).toStdString();
        }
    }
}

TEST(TrayIcon, DrawsAtTheSizeTheTrayAsksForAndCachesOneIconPerState) {
    for (State s : {State::unpaired, State::ready, State::locked, State::problem}) {
        const QIcon first = TrayIcon::icon(s, Qt::black);
        EXPECT_EQ(first.cacheKey(), TrayIcon::icon(s, Qt::black).cacheKey());
        for (int side : {16, 22, 24, 48}) {
            const QPixmap pixmap = first.pixmap(QSize(side, side));
            EXPECT_EQ(pixmap.size(), QSize(side, side));
            EXPECT_GT(pixmap.toImage().pixelColor(side / 2, side / 6).alpha(), 0) << "drawn at " << side;
        }
    }
    EXPECT_NE(TrayIcon::icon(State::ready, Qt::black).cacheKey(), TrayIcon::icon(State::locked, Qt::black).cacheKey());
    // The locked icon keeps its own colours whatever the panel's ink.
    EXPECT_EQ(TrayIcon::icon(State::locked, Qt::black).cacheKey(), TrayIcon::icon(State::locked, Qt::white).cacheKey());
    EXPECT_NE(TrayIcon::icon(State::ready, Qt::black).cacheKey(), TrayIcon::icon(State::ready, Qt::white).cacheKey());
}

TEST(TrayIcon, StateTableAndLabel) {
    struct Case {
        bool startError, blockActive, account;
        State state;
    };
    const Case cases[] = {
        {true, true, true, State::problem},     {true, false, false, State::problem},
        {false, true, false, State::locked},    {false, true, true, State::locked},
        {false, false, true, State::ready},     {false, false, false, State::unpaired},
    };
    for (const Case& c : cases) EXPECT_EQ(TrayIcon::stateFor(c.startError, c.blockActive, c.account), c.state);
    EXPECT_EQ(TrayIcon::accessibilityLabel(true), QStringLiteral("kivo: gesperrt"));
    EXPECT_EQ(TrayIcon::accessibilityLabel(false), QStringLiteral("kivo"));
}

TEST(TrayEntry, WithoutATrayHostTheMenuOpensAsAWindowTitledKivo) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    test::TestModel model(test::TestModelOptions{.withLock = false});
    model.start();
    int built = 0;
    TrayEntry tray(*model, [&]() -> QWidget* {
        ++built;
        auto* content = new QWidget;
        content->setFixedSize(320, 400);
        return content;
    });
    tray.start();
    EXPECT_FALSE(tray.hasTray());
    QWidget* window = tray.menuWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("kivo"));
    EXPECT_EQ(window->size(), QSize(320, 400));

    window->close();
    EXPECT_FALSE(window->isVisible());
    tray.showMenuWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(tray.menuWindow(), window);
    EXPECT_EQ(built, 1);

    // The icon follows the model: a block turns it to the locked state with its label.
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("kivo"));
    model.core->script.block = DesktopBlock{.active = true, .fullScreen = false, .profileIds = {"p1"},
                                            .apps = {"org.example.app"}, .domains = {}, .hosts = {}};
    model->refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(tray.trayIcon()->toolTip(), QStringLiteral("kivo: gesperrt"));
    EXPECT_EQ(tray.trayIcon()->icon().cacheKey(), TrayIcon::icon(State::locked).cacheKey());
}

}  // namespace
}  // namespace kivo::app
