#pragma once
// The icon of an app in the profiles tab and the app chooser: the installed entry's own icon, or our
// "app.dashed" symbol in the muted ink of the appearance it is drawn in (an app without an icon, or
// one that is no longer installed).

#include <QIcon>
#include <string>

namespace kivo::app {
class DesktopEntryIndex;
}

class QWidget;

namespace kivo::ui {

inline constexpr int kAppIconPx = 18;

// The entry's icon, or a null icon when the app has none of its own.
QIcon ownAppIcon(const std::string& id, const app::DesktopEntryIndex& entries);
// ownAppIcon(), else the symbol in the muted ink `widget` is shown in.
QIcon appIcon(const std::string& id, const app::DesktopEntryIndex& entries, const QWidget* widget);

}  // namespace kivo::ui
