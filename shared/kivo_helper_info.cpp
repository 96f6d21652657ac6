/*
 * Builds and parses the requirement text that ties a peer to an identifier and a team, finds the
 * running program's own team, and judges host names. The builder and the parser share the three
 * fragments below, so non-empty parts without quotes come back from parsing unchanged.
 */
#include "kivo_helper_info.h"

#include "install_identity.h"

namespace kivo {
namespace {

// The parser matches these fragments byte for byte, so a changed space or quote makes it refuse
// texts built with the old ones.
constexpr std::string_view kRequirementHead = "anchor apple generic and identifier \"";
constexpr std::string_view kRequirementMiddle = "\" and certificate leaf[subject.OU] = \"";
constexpr std::string_view kRequirementTail = "\"";

// The DNS limits for a whole name in text form and for one label between dots.
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

// The empty test comes first because front() and back() need at least one character.
bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string KivoHelperInfo::requirement(std::string_view identifier, std::string_view team) {
    std::string text;
    text.reserve(kRequirementHead.size() + identifier.size() + kRequirementMiddle.size() + team.size() +
                 kRequirementTail.size());
    text += kRequirementHead;
    text += identifier;
    text += kRequirementMiddle;
    text += team;
    text += kRequirementTail;
    return text;
}

std::optional<Requirement> parseRequirement(std::string_view text) {
    if (!text.starts_with(kRequirementHead) || !text.ends_with(kRequirementTail)) return std::nullopt;
    std::string_view inner = text.substr(kRequirementHead.size());
    inner.remove_suffix(kRequirementTail.size());
    // Splits at the first match. A second match would leave quotes in the team, which the test
    // below refuses.
    std::size_t middle = inner.find(kRequirementMiddle);
    if (middle == std::string_view::npos) return std::nullopt;
    std::string_view identifier = inner.substr(0, middle);
    std::string_view team = inner.substr(middle + kRequirementMiddle.size());
    // Unescaped quotes would make the split ambiguous; empty parts would match nothing sensible.
    if (identifier.empty() || team.empty()) return std::nullopt;
    if (identifier.find('"') != std::string_view::npos || team.find('"') != std::string_view::npos) {
        return std::nullopt;
    }
    return Requirement{std::string(identifier), std::string(team)};
}

// No identifier is demanded, so the team is looked for even when the executable carries no
// identity note.
std::optional<std::string> KivoHelperInfo::ownTeamID() {
    std::optional<ExecutableIdentity> self = identifyExecutable("/proc/self/exe");
    if (!self) return std::nullopt;
    return self->team;
}

bool KivoHelperInfo::isValidHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes) return false;
    if (host.front() == '.' || host.back() == '.') return false;
    // A single label such as "localhost" is refused.
    if (host.find('.') == std::string_view::npos) return false;
    std::size_t start = 0;
    // "a.b.co" yields "a", "b" and "co"; the label without a dot after it ends the loop. In
    // "a..co" the middle label is empty and fails.
    while (true) {
        std::size_t dot = host.find('.', start);
        std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        if (!isValidLabel(label)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace kivo
