/*
 * Builds each CoreError's debug text once, at construction: the case name, then the message or
 * ready time for the cases that show one.
 */
#include "core_error.h"

#include <string_view>

namespace kivo::app {

namespace {

std::string_view caseName(CoreError::Case c) {
    using C = CoreError::Case;
    switch (c) {
        case C::NoAccount: return "NoAccount";
        case C::NotFound: return "NotFound";
        case C::InvalidInput: return "InvalidInput";
        case C::UnlockNotReady: return "UnlockNotReady";
        case C::ProfileActive: return "ProfileActive";
        case C::PauseNotAllowed: return "PauseNotAllowed";
        case C::TicketExpired: return "TicketExpired";
        case C::ClockTampered: return "ClockTampered";
        case C::Storage: return "Storage";
        case C::Crypto: return "Crypto";
    }
    return "Unknown";
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; a line break passes through
// unchanged.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '"';
    return out;
}

}  // namespace

CoreError::CoreError(Case c, std::string msg, int64_t readyAt) : case_(c), msg_(std::move(msg)), readyAt_(readyAt) {
    // Reads the members, since msg has already been moved from. UnlockNotReady with readyAt 1700
    // gives CoreError.UnlockNotReady(readyAt: 1700); NotFound gives CoreError.NotFound even if a
    // msg was passed.
    debug_ = "CoreError.";
    debug_ += caseName(case_);
    switch (case_) {
        case Case::InvalidInput:
        case Case::Storage:
        case Case::Crypto: debug_ += "(msg: " + quoted(msg_) + ")"; break;
        case Case::UnlockNotReady: debug_ += "(readyAt: " + std::to_string(readyAt_) + ")"; break;
        default: break;
    }
}

}  // namespace kivo::app
