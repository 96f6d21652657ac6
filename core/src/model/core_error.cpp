/*
 * Turns a core error into one line of text chosen by its kind; some kinds append the stored
 * message, and a waiting unlock appends `ready_at` as a plain number.
 */
#include "model/core_error.h"

namespace kivo {

std::string CoreError::text() const {
    switch (kind) {
        case Kind::NoAccount: return "no account";
        case Kind::NotFound: return "not found";
        case Kind::InvalidInput: return "invalid input: " + msg;
        case Kind::UnlockNotReady: return "emergency unlock not ready before " + std::to_string(ready_at);
        case Kind::ProfileActive: return "profile is active and locked";
        case Kind::PauseNotAllowed: return "emergency pause not allowed";
        case Kind::TicketExpired: return "emergency ticket expired";
        case Kind::ClockTampered: return "clock manipulation detected, emergency request voided";
        case Kind::Storage: return "storage error: " + msg;
        case Kind::Crypto: return "crypto error: " + msg;
    }
    // Reached only when `kind` holds a number outside the enum's cases.
    return "unknown error";
}

}  // namespace kivo
