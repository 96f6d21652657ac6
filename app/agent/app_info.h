#pragma once
// How the profiles tab shows an app: its id, its name and, when an installed desktop entry describes
// it, that entry's file. Two values are equal when all three fields are.

#include <QHashFunctions>
#include <QIcon>
#include <QString>
#include <optional>
#include <string>

#include "platform/desktop_entries.h"

namespace kivo::app {

struct AppInfo {
    std::string bundleID;        // desktop-file id
    std::string name;            // the entry's Name, or the id when no entry is installed
    std::optional<QString> url;  // the .desktop file

    bool operator==(const AppInfo&) const = default;

    // From a stored id: the installed entry's name and file, else the id alone.
    static AppInfo forId(const std::string& id, const DesktopEntryIndex& index);
    static AppInfo forEntry(const DesktopEntry& entry);

    // The entry's Icon (a theme name or an absolute file) when there is a file and it names one that
    // exists; otherwise the "app.dashed" symbol, or an empty icon when that is not available.
    QIcon icon() const;
};

size_t qHash(const AppInfo& info, size_t seed = 0) noexcept;

}  // namespace kivo::app
