#pragma once
// Where kivo keeps its files in the user's home: the XDG data directory stands in for the Mac's
// Application Support folder.

#include <filesystem>

namespace kivo::app {

// "$XDG_DATA_HOME/kivo" (by default ~/.local/share/kivo): the core's folder "core" and the file
// "running.json" lie in it. Creates nothing.
std::filesystem::path kivoDataDirectory();

}  // namespace kivo::app
