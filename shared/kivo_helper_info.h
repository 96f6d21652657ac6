#pragma once
// The vocabulary the app and the hosts helper daemon must agree on. Both programs compile this file
// themselves, so each carries the same values.

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

struct KivoHelperInfo {
    KivoHelperInfo() = delete;

    // Service name of the daemon; also the base name of its systemd units.
    static constexpr std::string_view machService = "com.tarnholm.kivo.mac.helper";
    static constexpr std::string_view plistName = "com.tarnholm.kivo.mac.helper.plist";
    // Protocol version that the daemon reports.
    static constexpr std::string_view version = "1";
    static constexpr std::string_view beginMarker = "# >>> kivo";
    static constexpr std::string_view endMarker = "# <<< kivo";
    // Identity the daemon requires of its client.
    static constexpr std::string_view appBundleID = "com.tarnholm.kivo.mac";
    // Identity of the daemon itself (the same text as machService).
    static constexpr std::string_view helperBundleID = "com.tarnholm.kivo.mac.helper";

    // Where the daemon listens: a socket in a directory that only root may change.
    static constexpr std::string_view socketPath = "/run/kivo/helper.sock";
    // The systemd socket unit that starts the daemon on the first connection, and the daemon's unit.
    static constexpr std::string_view socketUnit = "com.tarnholm.kivo.mac.helper.socket";
    static constexpr std::string_view serviceUnit = "com.tarnholm.kivo.mac.helper.service";
    // The system group whose members (and root) the daemon serves; setting the helper up adds the
    // user to it. Looked up in the group database at every connection, so joining needs no new login.
    static constexpr std::string_view helperGroup = "kivo";

    // The requirement text that pins a peer to an identifier and a team. Nothing is escaped, so a
    // quote inside either part makes the text unparsable, and a check built on it refuses everyone.
    static std::string requirement(std::string_view identifier, std::string_view team);

    // The team of the running program's installed executable, or nothing when the executable is not
    // in a place that only its owner or root can change (a build folder, a user's home).
    static std::optional<std::string> ownTeamID();

    // Whether the text may be written to the hosts file as a host name. Case is not changed: a name
    // with upper-case letters is refused.
    static bool isValidHost(std::string_view host);
};

// The two parts of a requirement text, as the peer check enforces them.
struct Requirement {
    std::string identifier;
    std::string team;

    bool operator==(const Requirement&) const = default;
};

// Reads a text produced by KivoHelperInfo::requirement; anything else gives nothing.
std::optional<Requirement> parseRequirement(std::string_view text);

}  // namespace kivo
