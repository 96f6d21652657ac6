#pragma once
// How a LAN session step fails, and the failure codes that sessions tell each other.

#include <string>
#include <string_view>

#include "model/core_error.h"
#include "model/records.h"

namespace kivo::lan {

struct Fail {
    std::string detail;  // English text that ends up in the Failed outcome
    LanFailure reason = LanFailure::Protocol;

    // Sealing, opening or a key derivation failed.
    static Fail crypto() { return {"crypto failure", LanFailure::Protocol}; }
    // A message not allowed here, or one that cannot be read.
    static Fail unexpected() { return {"unexpected message", LanFailure::Protocol}; }
    // A code received in "error" or "pair_err": its reason, detail "peer: " and the code as received.
    static Fail from_peer_code(std::string_view code);
    // The same for a code from a peer that has not proven its key yet (anyone on the network): one of
    // the protocol's codes is kept as received, any other text becomes the fixed "peer: unknown
    // code", so a stranger cannot put a text of its choice into this device's records.
    static Fail from_unproven_peer_code(std::string_view code);
    // NoAccount keeps its reason; every other engine error is a protocol failure with its text.
    static Fail from_core(const CoreError& e);

    bool operator==(const Fail&) const = default;
};

// The code a failing session sends for its reason.
std::string_view fail_code(LanFailure reason);

}  // namespace kivo::lan
