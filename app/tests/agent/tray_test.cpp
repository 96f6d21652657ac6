// The tray icon's drawing in its four states (by the colour class of a few telling pixels), its ink
// on light and dark panels, its cache, the state choice and the tray entry's window form where no
// tray host runs (offscreen), with the tray host's colours from a fake.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>
#include <QSystemTrayIcon>
#include <QWidget>

#include "agent/tray_icon.h"
#include "agent/tray_entry.h"
#include "platform/tray_host_colors.h"
#include "test_model.h"

namespace kivo::app {
namespace {

using TrayIcon::Ink;
using TrayIcon::State;

const Ink kBlack{Qt::black, false};
const Ink kWhite{Qt::white, false};

// The tray host's colours as a test sets them.
class FakeTrayHostColors final : public TrayHostColors {
public:
    std::optional<QColor> foreground() const override { return foreground_; }
    void announce(std::optional<QColor> foreground) {
        foreground_ = std::move(foreground);
        emit changed();
    }

private:
    std::optional<QColor> foreground_;
};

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
        const QImage image = TrayIcon::render(c.state, 36, kBlack);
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
        const QIcon first = TrayIcon::icon(s, kBlack);
        EXPECT_EQ(first.cacheKey(), TrayIcon::icon(s, kBlack).cacheKey());
        for (int side : {16, 22, 24, 48}) {
            const QPixmap pixmap = first.pixmap(QSize(side, side));
            EXPECT_EQ(pixmap.size(), QSize(side, side));
            EXPECT_GT(pixmap.toImage().pixelColor(side / 2, side / 6).alpha(), 0) << "drawn at " << side;
        }
    }
    EXPECT_NE(TrayIcon::icon(State::ready, kBlack).cacheKey(), TrayIcon::icon(State::locked, kBlack).cacheKey());
    // The locked icon keeps its own colours whatever the panel's ink.
    EXPECT_EQ(TrayIcon::icon(State::locked, kBlack).cacheKey(), TrayIcon::icon(State::locked, kWhite).cacheKey());
    EXPECT_NE(TrayIcon::icon(State::ready, kBlack).cacheKey(), TrayIcon::icon(State::ready, kWhite).cacheKey());
}

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast against the panel along the icon's middle row, drawn over the panel.
double strongestContrastOn(const QColor& panel, State state, const Ink& ink) {
    constexpr int kSide = 22;
    QImage shown(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, TrayIcon::render(state, kSide, ink));
    painter.end();
    double best = 1.0;
    for (int x = 0; x < kSide; ++x) best = std::max(best, contrast(shown.pixelColor(x, kSide / 2), panel));
    return best;
}

TEST(TrayIcon, TheInkIsTheHostsForegroundOrThePaletteTextWithARim) {
    const QColor text(0x1A, 0x1A, 0x1A);
    EXPECT_EQ(TrayIcon::inkFor(QColor(Qt::white), text), (Ink{Qt::white, false}));
    EXPECT_EQ(TrayIcon::inkFor(QColor(0x20, 0x20, 0x20), text), (Ink{QColor(0x20, 0x20, 0x20), false}));
    EXPECT_EQ(TrayIcon::inkFor(std::nullopt, text), (Ink{text, true}));
    EXPECT_EQ(TrayIcon::inkFor(QColor(), text), (Ink{text, true})) << "an invalid colour is no announcement";
}

TEST(TrayIcon, EveryStateReadsOnALightAndADarkPanel) {
    // Panels as desktops draw them, and the text colours of a light and a dark application palette.
    const QColor panels[] = {QColor(0x2F, 0x2F, 0x2F), QColor(0x10, 0x10, 0x10), QColor(0xF5, 0xF5, 0xF5),
                             QColor(0xDE, 0xDE, 0xDE)};
    const QColor texts[] = {QColor(0x1A, 0x1A, 0x1A), QColor(0xF0, 0xF0, 0xF0)};
    for (const QColor& panel : panels) {
        for (const QColor& text : texts) {
            const Ink ink = TrayIcon::inkFor(std::nullopt, text);
            for (State state : {State::unpaired, State::ready, State::locked, State::problem}) {
                // The unpaired disc is faint by design (ink at 45 %), the others are solid.
                const double least = state == State::unpaired ? 2.5 : 3.0;
                EXPECT_GE(strongestContrastOn(panel, state, ink), least)
                    << "state " << int(state) << " in " << text.name().toStdString() << " on "
                    << panel.name().toStdString();
            }
        }
    }
    // The mark tells the states apart: it stands out of the disc on either panel.
    struct Spots {
        State state;
        QPoint mark, disc;  // at 36 px: two pixels per point
    };
    const Spots spots[] = {{State::unpaired, QPoint(18, 28), QPoint(18, 18)},
                           {State::ready, QPoint(18, 28), QPoint(18, 18)},
                           {State::problem, QPoint(18, 16), QPoint(18, 31)}};
    for (const QColor& panel : panels) {
        for (const QColor& text : texts) {
            for (const Spots& s : spots) {
                QImage shown(36, 36, QImage::Format_ARGB32_Premultiplied);
                shown.fill(panel);
                QPainter painter(&shown);
                painter.drawImage(0, 0, TrayIcon::render(s.state, 36, TrayIcon::inkFor(std::nullopt, text)));
                painter.end();
                const double least = s.state == State::unpaired ? 2.5 : 3.0;
                EXPECT_GE(contrast(shown.pixelColor(s.mark), shown.pixelColor(s.disc)), least)
                    << "mark of state " << int(s.state) << " in " << text.name().toStdString() << " on "
                    << panel.name().toStdString();
            }
        }
    }

    // The host's foreground is the host's promise about its panel; it is drawn as it stands.
    EXPECT_GE(strongestContrastOn(QColor(0x2F, 0x2F, 0x2F), State::ready, kWhite), 10.0);
    const QImage hostInk = TrayIcon::render(State::ready, 22, kWhite);
    EXPECT_EQ(hostInk.pixelColor(11, 1).alpha(), 0) << "no rim around an icon in the host's colours";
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
    EXPECT_EQ(tray.trayIcon()->icon().cacheKey(),
              TrayIcon::icon(State::locked, TrayIcon::inkFor(std::nullopt, QApplication::palette().color(QPalette::WindowText)))
                  .cacheKey());
}

TEST(TrayEntry, TheIconFollowsTheColoursTheTrayHostAnnounces) {
    test::TestModel model(test::TestModelOptions{.withLock = false});
    model.core->script.hasAccount = true;
    model.start();
    auto colours = std::make_unique<FakeTrayHostColors>();
    FakeTrayHostColors* host = colours.get();
    TrayEntry tray(*model, [] { return new QWidget; }, nullptr, std::move(colours));
    tray.start();
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    const auto shown = [&] { return tray.trayIcon()->icon().cacheKey(); };
    EXPECT_EQ(shown(), TrayIcon::icon(State::ready, Ink{text, true}).cacheKey());

    host->announce(QColor(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(shown(), TrayIcon::icon(State::ready, Ink{QColor(0xEE, 0xEE, 0xEE), false}).cacheKey());
    host->announce(QColor(0x22, 0x22, 0x22));
    EXPECT_EQ(shown(), TrayIcon::icon(State::ready, Ink{QColor(0x22, 0x22, 0x22), false}).cacheKey());
    host->announce(std::nullopt);
    EXPECT_EQ(shown(), TrayIcon::icon(State::ready, Ink{text, true}).cacheKey());
}

}  // namespace
}  // namespace kivo::app
