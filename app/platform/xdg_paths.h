#pragma once
// Where kivo keeps its files in the user's home: the XDG data directory stands in for the Mac's
// Application Support folder. kivo's folders are the user's alone: profiles, devices, history and
// settings are nobody else's business, and Debian's home folders are open to every local user.

#include <filesystem>

namespace kivo::app {

// "$XDG_DATA_HOME/kivo" (by default ~/.local/share/kivo): the core's folder "core" and the file
// "running.json" lie in it. Creates nothing.
std::filesystem::path kivoDataDirectory();

// "$XDG_CONFIG_HOME/kivo" (by default ~/.config/kivo): the settings file "kivo.conf". Creates nothing.
std::filesystem::path kivoConfigDirectory();

// Makes `directory` a folder of this user that only this user can enter: creates it with mode 0700
// (its missing parents with the usual mode), and takes the group and other bits off one that exists.
// A symbolic link, or a folder of another user, is left as it is. True when the folder is ours and
// private afterwards.
bool makePrivateDirectory(const std::filesystem::path& directory);

}  // namespace kivo::app
