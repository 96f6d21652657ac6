/*
 * Builds an error's display text once, at construction, so what() can later return a pointer to
 * the stored string without allocating.
 */
#include "bridge_internal_error.h"

namespace kivo::app {

namespace {

std::string describe(BridgeInternalError::Case c, const std::string& message) {
    using C = BridgeInternalError::Case;
    switch (c) {
        // An empty core message gives an empty description.
        case C::corePanic: return message;
        case C::bufferOverflow: return "Reading the requested value would read past the end of the buffer";
        case C::incompleteData: return "The buffer still has data after lifting its containing value";
        case C::unexpectedOptionalTag: return "Unexpected optional tag; should be 0 or 1";
        case C::unexpectedEnumCase: return "Raw enum value doesn't match any cases";
        case C::unexpectedCallStatusCode: return "Unexpected call status code from the core";
        case C::unexpectedCallError: return "CALL_ERROR but no errorClass specified";
        case C::unexpectedStaleHandle: return "The object in the handle map has been dropped already";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown call machinery error";
}

}  // namespace

// Members initialize in declaration order: description_ must stay declared after case_ and
// message_, because describe() reads both, and the parameter is already moved from.
BridgeInternalError::BridgeInternalError(Case c, std::string message)
    : case_(c), message_(std::move(message)), description_(describe(case_, message_)) {}

}  // namespace kivo::app
