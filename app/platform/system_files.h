#pragma once
// Which files the system installed, as opposed to a user. A file is the system's when it and every
// folder above it belong to root and nobody else may write to them (a sticky /tmp is writable by
// others), and it lies outside the user's own folders: below the home and the data folder even
// root's files are the user's, since kivo may run as root. Nobody but root can make, change or
// replace such a file. The walk up the folders is cached per folder, for a scan of many files.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivo::app {

class SystemFiles {
public:
    // `userFolders`: absolute folders of the user's own; nothing below them is the system's. "/" and
    // relative paths are ignored (they would leave the system nothing).
    explicit SystemFiles(const std::vector<std::string>& userFolders);

    // Whether the regular file at this absolute path is the system's. A symbolic link counts only
    // when the folder that holds it is the system's, as well as the file it leads to: the name, which
    // may decide what the file is taken for, is the system's choice too.
    bool isSystemFile(const std::string& path);

private:
    bool isSystemFolder(const std::string& realFolder);
    std::optional<std::string> realFolder(const std::string& folder);
    bool inUserFolder(const std::string& path) const;

    std::vector<std::string> userFolders_;
    std::unordered_map<std::string, bool> systemFolders_;
    std::unordered_map<std::string, std::optional<std::string>> realFolders_;
};

}  // namespace kivo::app
