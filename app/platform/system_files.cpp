#include "platform/system_files.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace kivo::app {
namespace {

// Group and other write bits. With an access control list the group bits hold the ACL's mask, which
// bounds every named user and group entry, so they also tell whether any entry grants writing.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool rootsAlone(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & kWritableByOthers) == 0; }

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

bool isBelowOrAt(const std::string& path, const std::string& folder) {
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

SystemFiles::SystemFiles(const std::vector<std::string>& userFolders) {
    for (const std::string& folder : userFolders) {
        if (folder.empty() || folder.front() != '/') continue;
        // Both spellings: the folder as named, and where it really is.
        for (std::optional<std::string> form : {std::optional<std::string>(folder), realPath(folder)}) {
            if (!form) continue;
            while (form->size() > 1 && form->back() == '/') form->pop_back();
            if (*form != "/") userFolders_.push_back(*form);
        }
    }
}

bool SystemFiles::isSystemFile(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    const std::optional<std::string> folder = realFolder(parentOf(path));
    if (!folder) return false;
    // Where the name really lies, whatever links led to its folder.
    const std::string located = joined(*folder, path.substr(path.rfind('/') + 1));
    if (inUserFolder(path) || inUserFolder(located)) return false;
    std::string real = located;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (!isSystemFolder(*folder)) return false;
        const std::optional<std::string> target = realPath(located);
        if (!target || inUserFolder(*target)) return false;
        real = *target;
        if (::lstat(real.c_str(), &st) != 0) return false;
    }
    if (!S_ISREG(st.st_mode) || !rootsAlone(st)) return false;
    return isSystemFolder(parentOf(real));
}

bool SystemFiles::isSystemFolder(const std::string& realFolder) {
    if (auto known = systemFolders_.find(realFolder); known != systemFolders_.end()) return known->second;
    struct stat st {};
    // A real path has no links on the way; one put there since is refused by S_ISDIR on lstat.
    const bool system = ::lstat(realFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rootsAlone(st) &&
                        (realFolder == "/" || isSystemFolder(parentOf(realFolder)));
    systemFolders_.emplace(realFolder, system);
    return system;
}

std::optional<std::string> SystemFiles::realFolder(const std::string& folder) {
    if (auto known = realFolders_.find(folder); known != realFolders_.end()) return known->second;
    std::optional<std::string> real = realPath(folder);
    realFolders_.emplace(folder, real);
    return real;
}

bool SystemFiles::inUserFolder(const std::string& path) const {
    for (const std::string& folder : userFolders_)
        if (isBelowOrAt(path, folder)) return true;
    return false;
}

}  // namespace kivo::app
