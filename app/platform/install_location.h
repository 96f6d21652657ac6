#pragma once
// Whether this copy of kivo runs from a real installation, and which installation it is. On Linux
// the "Applications folder" is a root-owned install prefix: only such a copy is accepted by the
// website helper, so only it registers the helper and the login item again after an update.

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::app {

struct InstallLocation {
    InstallLocation() = delete;

    // True when the running executable and every folder above it belong to root and nobody else
    // may change them: the same test the helper daemon applies to its clients.
    static bool isInstalled();

    // This installation: the program's version, "-", the file number (inode) of the running
    // executable. A new copy gets a new file, so its identity differs even at the same version.
    static std::string identity();

    // The same for any executable path; the number is "?" when the file cannot be read.
    static std::string identityOf(std::string_view version, const std::filesystem::path& executable);
};

}  // namespace kivo::app
