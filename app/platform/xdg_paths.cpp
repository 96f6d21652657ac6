#include "platform/xdg_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <system_error>

namespace kivo::app {

namespace {

std::filesystem::path inLocation(QStandardPaths::StandardLocation location) {
    const QString base = QStandardPaths::writableLocation(location);
    return std::filesystem::path(QFile::encodeName(base).toStdString()) / "kivo";
}

}  // namespace

std::filesystem::path kivoDataDirectory() {
    // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute.
    return inLocation(QStandardPaths::GenericDataLocation);
}

std::filesystem::path kivoConfigDirectory() {
    // GenericConfigLocation is $XDG_CONFIG_HOME or ~/.config, where QSettings("kivo", "kivo") writes.
    return inLocation(QStandardPaths::GenericConfigLocation);
}

bool makePrivateDirectory(const std::filesystem::path& directory) {
    if (directory.has_parent_path()) {
        std::error_code ignored;  // a parent that cannot be made fails the mkdir below
        std::filesystem::create_directories(directory.parent_path(), ignored);
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Through a descriptor of the folder itself, never through a link: a link at our name may point
    // at a folder that is not kivo's, and the check and the change must concern the same folder.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 077) != 0) ok = ::fchmod(fd, info.st_mode & 07700) == 0;
    ::close(fd);
    return ok;
}

}  // namespace kivo::app
