#include "platform/xdg_paths.h"

#include <QFile>
#include <QStandardPaths>

namespace kivo::app {

std::filesystem::path kivoDataDirectory() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(QFile::encodeName(base).toStdString()) / "kivo";
}

}  // namespace kivo::app
