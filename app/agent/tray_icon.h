#pragma once
// The tray icon: a small disc that tells at a glance whether this computer is unpaired, ready,
// locked or has a problem. Vector drawing, painted at whatever size the tray asks for; one icon per
// state (and ink colour) is made and reused.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <optional>

namespace kivo::app {

class AppModel;

namespace TrayIcon {

enum class State { unpaired, ready, locked, problem };

// A start error wins, then an active block, then the account.
State stateFor(bool hasStartError, bool blockActive, bool hasAccount);
State stateOf(const AppModel& model);

// The icon's accessible label (the tray's tooltip): it follows the block alone.
QString accessibilityLabel(bool blockActive);

// How the icon is inked. `colour` paints the states other than locked, which keeps its own colours.
// With `rim` a thin ring of the opposite lightness surrounds the disc: where the panel's colour is
// unknown, the disc then stands out on a light panel and on a dark one alike.
struct Ink {
    QColor colour;
    bool rim = false;
    bool operator==(const Ink&) const = default;
};

// The foreground the tray host announces, where it does: the icon then follows the panel as the
// host sees it. Otherwise the application palette's text colour with a rim.
Ink inkFor(const std::optional<QColor>& hostForeground, const QColor& paletteText);

// The drawing at `sizePx` x `sizePx` device pixels.
QImage render(State state, int sizePx, const Ink& ink);

// The cached icon of a state; the same state and ink always give the same icon (same cacheKey()).
QIcon icon(State state, const Ink& ink);

}  // namespace TrayIcon

}  // namespace kivo::app
