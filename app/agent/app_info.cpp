#include "agent/app_info.h"

#include <QByteArrayView>
#include <QFile>
#include <QHash>

namespace kivo::app {
namespace {

// Drawn by the interface layer's resources; without them the icon stays empty.
const char* const kAppDashedSymbol = ":/symbols/app.dashed.svg";

QIcon iconForEntryFile(const QString& path) {
    // Views ask on every redraw: each file is read once.
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd()) return *it;
    QIcon icon;
    if (auto entry = DesktopEntryIndex::parseFile(path); entry && !entry->icon.empty()) {
        const QString name = QString::fromStdString(entry->icon);
        if (name.startsWith('/')) {
            if (QFile::exists(name)) icon = QIcon(name);
        } else if (QIcon::hasThemeIcon(name)) {
            icon = QIcon::fromTheme(name);
        }
    }
    cache.insert(path, icon);
    return icon;
}

}  // namespace

AppInfo AppInfo::forEntry(const DesktopEntry& entry) {
    return AppInfo{entry.id, entry.name.empty() ? entry.id : entry.name, entry.path};
}

AppInfo AppInfo::forId(const std::string& id, const DesktopEntryIndex& index) {
    if (const DesktopEntry* entry = index.find(id)) return forEntry(*entry);
    return AppInfo{id, id, std::nullopt};
}

QIcon AppInfo::icon() const {
    if (url) {
        QIcon icon = iconForEntryFile(*url);
        if (!icon.isNull()) return icon;
    }
    if (QFile::exists(QLatin1String(kAppDashedSymbol))) return QIcon(QLatin1String(kAppDashedSymbol));
    return QIcon();
}

size_t qHash(const AppInfo& info, size_t seed) noexcept {
    // The three fields in order; the location as absent or present plus its hash.
    return qHashMulti(seed, QByteArrayView(info.bundleID.data(), qsizetype(info.bundleID.size())),
                      QByteArrayView(info.name.data(), qsizetype(info.name.size())), info.url.has_value(),
                      info.url.value_or(QString()));
}

}  // namespace kivo::app
