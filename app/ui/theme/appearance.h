#pragma once
// Light or dark: which appearance a widget is drawn in. Qt 6.4 has no colour-scheme API, so the
// platform palette stands for the system's appearance; a widget (or any parent of it) can force one
// with the dynamic property "kivoAppearance" ("light" or "dark"), as the lock screen's emergency card
// and the gallery do. The app never sets the application palette: it would read itself back.

#include <QEvent>

class QWidget;

namespace kivo::ui {

enum class Appearance { light, dark };

inline constexpr const char* kAppearanceProperty = "kivoAppearance";

// The nearest forced appearance up the parent chain decides; otherwise dark when the application
// palette's window colour is dark.
bool isDark(const QWidget* widget);

// Forces `appearance` on `widget` and its children, then tells every widget below it (the event
// below) and repaints, so children that keep colours in a QPalette (line edits) follow at once.
void forceAppearance(QWidget* widget, Appearance appearance);
// Removes a forced appearance: the system's one applies again.
void clearForcedAppearance(QWidget* widget);

// Sent by forceAppearance() to the widget and all its descendants.
QEvent::Type appearanceChangeEvent();

// True for the events after which a widget's resolved colours may differ.
bool isAppearanceEvent(const QEvent* event);

}  // namespace kivo::ui
