#include "lan/lan_texts.h"

#include <variant>

#include "strings_de.h"

namespace kivo::app {

namespace {

// A failure that the connection (not the peer's answer) ended: the detail says why. The service
// itself writes "local network denied", "not found" and "nicht gefunden"; the match is exact and
// case-sensitive, so an error text that only resembles them reads as a broken connection.
std::string_view closedText(const std::string& detail) {
    if (detail.find("local network denied") != std::string::npos) return texts::lanClosedLocalNetworkDenied;
    if (detail.find("not found") != std::string::npos || detail.find("nicht gefunden") != std::string::npos)
        return texts::lanClosedNotFound;
    return texts::lanClosedOther;
}

std::string_view failedText(const LanOutcome::Failed& f) {
    switch (f.reason) {
        case LanFailure::protocol: return texts::lanFailedProtocol;
        case LanFailure::notPaired: return texts::lanFailedNotPaired;
        case LanFailure::otherAccount: return texts::lanFailedOtherAccount;
        case LanFailure::badSignature: return texts::lanFailedBadSignature;
        case LanFailure::pairingCode: return texts::lanFailedPairingCode;
        case LanFailure::noPairingOffer: return texts::lanFailedNoPairingOffer;
        case LanFailure::noAccount: return texts::lanFailedNoAccount;
        case LanFailure::closed: return closedText(f.detail);
    }
    return closedText(f.detail);
}

}  // namespace

std::string userMessage(const LanOutcome& outcome) {
    struct Visitor {
        std::string_view operator()(const LanOutcome::Synced&) const { return texts::lanSynced; }
        std::string_view operator()(const LanOutcome::Paired&) const { return texts::lanPaired; }
        std::string_view operator()(const LanOutcome::Failed& f) const { return failedText(f); }
    };
    return std::string(std::visit(Visitor{}, outcome.value));
}

bool isSuccess(const LanOutcome& outcome) { return !std::holds_alternative<LanOutcome::Failed>(outcome.value); }

std::string_view symbolName(Platform platform) {
    switch (platform) {
        case Platform::ios: return "iphone";
        case Platform::android: return "candybarphone";
        case Platform::macos: return "laptopcomputer";
        case Platform::windows: return "desktopcomputer";
        case Platform::linux: return "desktopcomputer";
        case Platform::ipados: return "ipad";
    }
    return "desktopcomputer";
}

}  // namespace kivo::app
