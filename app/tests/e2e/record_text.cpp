/*
 * Flattens the core's result variants, enums and string lists into text, without keeping any state
 * between calls. The two outcome functions pick their wording from the variant alternative held
 * and take the reason word from a private enum table. The block line builds each of its lists
 * through the same joining function, whose form the splitting function reads back. Ids and items
 * go in unescaped, so the format relies on them holding no spaces or commas.
 */
#include "record_text.h"

#include <sstream>
#include <type_traits>

namespace kivo::app::e2e {
namespace {

const char* failureName(LanFailure reason) {
    switch (reason) {
        case LanFailure::protocol: return "protocol";
        case LanFailure::notPaired: return "notPaired";
        case LanFailure::otherAccount: return "otherAccount";
        case LanFailure::badSignature: return "badSignature";
        case LanFailure::pairingCode: return "pairingCode";
        case LanFailure::noPairingOffer: return "noPairingOffer";
        case LanFailure::noAccount: return "noAccount";
        case LanFailure::closed: return "closed";
    }
    // Reached only for a value that no case names; with no default label, a compiler that checks
    // switches can point out an enumerator added later.
    return "unknown";
}

const char* rejectName(RejectReason reason) {
    switch (reason) {
        case RejectReason::notOurFormat: return "notOurFormat";
        case RejectReason::badSignature: return "badSignature";
        case RejectReason::unknownVop: return "unknownVop";
        case RejectReason::noProfileAssigned: return "noProfileAssigned";
    }
    return "unknown";
}

}  // namespace

std::string outcomeWord(const LanOutcome& outcome) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The test must be made at compile time, because each branch reads members that the
            // other alternatives need not have.
            if constexpr (std::is_same_v<T, LanOutcome::Paired>) {
                return "paired:" + v.peerDeviceId;
            } else if constexpr (std::is_same_v<T, LanOutcome::Synced>) {
                return "synced:" + v.peerDeviceId + (v.changed ? ":changed" : ":unchanged");
            } else {
                return std::string("failed:") + failureName(v.reason);
            }
        },
        outcome.value);
}

std::string outcomeDetail(const LanOutcome& outcome) {
    // get_if gives null when another alternative is held, which becomes the empty string.
    const auto* failed = std::get_if<LanOutcome::Failed>(&outcome.value);
    return failed ? failed->detail : std::string();
}

std::string scanWord(const ScanOutcome& outcome) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ScanOutcome::Activated>) {
                return "activated:" + v.profileId;
            } else if constexpr (std::is_same_v<T, ScanOutcome::Deactivated>) {
                return "deactivated:" + v.profileId;
            } else {
                return std::string("rejected:") + rejectName(v.reason);
            }
        },
        outcome.value);
}

std::string joined(const std::vector<std::string>& items) {
    if (items.empty()) return "-";
    std::string out;
    for (const std::string& item : items) {
        // Tests the text so far, not the position: {"a", "", "b"} gives "a,,b", but {"", "a"}
        // gives just "a".
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    if (text.empty() || text == "-") return out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Drops empty pieces, so "a,,b" yields a and b.
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

std::string blockWords(const DesktopBlock& block) {
    // Starting from a std::string makes each + a concatenation; two literals cannot be added.
    return std::string("active=") + (block.active ? "1" : "0") + " full=" + (block.fullScreen ? "1" : "0") +
           " profiles=" + joined(block.profileIds) + " apps=" + joined(block.apps) + " domains=" +
           joined(block.domains) + " hosts=" + joined(block.hosts);
}

}  // namespace kivo::app::e2e
