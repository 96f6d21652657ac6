#include "ui/settings/app_icon.h"

#include <QWidget>

#include "agent/app_info.h"
#include "platform/desktop_entries.h"
#include "ui/theme/palette.h"
#include "ui/theme/symbols.h"

namespace kivo::ui {

QIcon ownAppIcon(const std::string& id, const app::DesktopEntryIndex& entries) {
    const app::DesktopEntry* entry = entries.find(id);
    // Without an Icon key the app blocker's description would fall back to the symbol in a fixed
    // colour; the caller draws it in the appearance's colour instead.
    if (entry == nullptr || entry->icon.empty()) return QIcon();
    return app::AppInfo::forEntry(*entry).icon();
}

QIcon appIcon(const std::string& id, const app::DesktopEntryIndex& entries, const QWidget* widget) {
    QIcon own = ownAppIcon(id, entries);
    if (!own.isNull()) return own;
    const qreal dpr = widget ? widget->devicePixelRatioF() : 1.0;
    return QIcon(Symbols::pixmap(QStringLiteral("app.dashed"), kAppIconPx, Palette::inkMuted.resolve(widget), dpr));
}

}  // namespace kivo::ui
