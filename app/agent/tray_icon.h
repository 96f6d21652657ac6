#pragma once
// The tray icon: a small disc that tells at a glance whether this computer is unpaired, ready,
// locked or has a problem. Vector drawing, painted at whatever size the tray asks for; one icon per
// state (and ink colour) is made and reused.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace kivo::app {

class AppModel;

namespace TrayIcon {

enum class State { unpaired, ready, locked, problem };

// A start error wins, then an active block, then the account.
State stateFor(bool hasStartError, bool blockActive, bool hasAccount);
State stateOf(const AppModel& model);

// The icon's accessible label (the tray's tooltip): it follows the block alone.
QString accessibilityLabel(bool blockActive);

// The drawing at `sizePx` x `sizePx` device pixels. `ink` is the colour of the states other than
// locked (the panel's text colour stands in for the system's template tinting); locked keeps its
// own colours.
QImage render(State state, int sizePx, const QColor& ink);

// The cached icon of a state; the same state and ink always give the same icon (same cacheKey()).
QIcon icon(State state, const QColor& ink);
// With the application palette's window-text colour as ink.
QIcon icon(State state);

}  // namespace TrayIcon

}  // namespace kivo::app
