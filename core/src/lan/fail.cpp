/*
 * Translates failures in both directions: fail_code turns a reason into the code string sent to a
 * peer, and the from_* builders turn a received code or an engine error into a Fail. The
 * directions are separate tables, so a new code has to be added to fail_code, from_peer_code and
 * kKnownCodes alike. A code missing from kKnownCodes is lost while the peer is still unproven.
 */
#include "lan/fail.h"

namespace kivo::lan {

std::string_view fail_code(LanFailure reason) {
    switch (reason) {
        case LanFailure::NotPaired: return "unknown_device";
        case LanFailure::OtherAccount: return "account";
        case LanFailure::BadSignature: return "bad_signature";
        case LanFailure::PairingCode: return "code";
        case LanFailure::NoPairingOffer: return "no_offer";
        case LanFailure::NoAccount: return "no_account";
        case LanFailure::Protocol:
        case LanFailure::Closed: break;  // a closed connection is never reported to the peer
    }
    // Sits after the switch so that a value outside the enum also yields a code.
    return "protocol";
}

Fail Fail::from_peer_code(std::string_view code) {
    // Stays in force for "protocol" and for codes that no branch below names.
    LanFailure r = LanFailure::Protocol;
    if (code == "unknown_device") r = LanFailure::NotPaired;
    else if (code == "account" || code == "other_account") r = LanFailure::OtherAccount;
    else if (code == "bad_signature" || code == "decrypt") r = LanFailure::BadSignature;
    else if (code == "code") r = LanFailure::PairingCode;
    else if (code == "no_offer") r = LanFailure::NoPairingOffer;
    else if (code == "no_account") r = LanFailure::NoAccount;
    // The code is copied into the detail, so the view need not outlive the call.
    return {"peer: " + std::string(code), r};
}

Fail Fail::from_unproven_peer_code(std::string_view code) {
    static constexpr std::string_view kKnownCodes[] = {"protocol",      "unknown_device", "account",
                                                       "other_account", "bad_signature",  "decrypt",
                                                       "code",          "no_offer",       "no_account"};
    for (std::string_view known : kKnownCodes) {
        if (code == known) return from_peer_code(code);
    }
    // Reached only without an exact match, and nothing of the received text is used.
    return {"peer: unknown code", LanFailure::Protocol};
}

Fail Fail::from_core(const CoreError& e) {
    if (e.kind == CoreError::Kind::NoAccount) return {"no account", LanFailure::NoAccount};
    return {e.text(), LanFailure::Protocol};
}

}  // namespace kivo::lan
