#include "platform/install_location.h"

#include <sys/stat.h>

#include "kivo_helper_info.h"

namespace kivo::app {

bool InstallLocation::isInstalled() {
    // The team of an installed executable is its owner; an installation is root's ("0").
    const auto team = KivoHelperInfo::ownTeamID();
    return team && *team == "0";
}

std::string InstallLocation::identity() { return identityOf(KIVO_VERSION, "/proc/self/exe"); }

std::string InstallLocation::identityOf(std::string_view version, const std::filesystem::path& executable) {
    std::string out(version.empty() ? std::string_view("?") : version);
    out += "-";
    struct stat st {};
    // stat() follows /proc/self/exe to the executable file itself.
    if (::stat(executable.c_str(), &st) == 0)
        out += std::to_string(static_cast<unsigned long long>(st.st_ino));
    else
        out += "?";
    return out;
}

}  // namespace kivo::app
