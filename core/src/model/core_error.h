#pragma once
// The one error of the core's operations.

#include <cstdint>
#include <string>

#include "util/result.h"

namespace kivo {

struct CoreError {
    // Case numbers are the order in which the cases cross the call interface.
    enum class Kind : uint32_t {
        NoAccount = 1,
        NotFound,
        InvalidInput,
        UnlockNotReady,
        ProfileActive,
        PauseNotAllowed,
        TicketExpired,
        ClockTampered,
        Storage,
        Crypto,
    };

    Kind kind = Kind::NotFound;
    std::string msg;      // InvalidInput, Storage, Crypto
    int64_t ready_at = 0;  // UnlockNotReady

    static CoreError no_account() { return {Kind::NoAccount, {}, 0}; }
    static CoreError not_found() { return {Kind::NotFound, {}, 0}; }
    static CoreError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m), 0}; }
    static CoreError unlock_not_ready(int64_t at) { return {Kind::UnlockNotReady, {}, at}; }
    static CoreError profile_active() { return {Kind::ProfileActive, {}, 0}; }
    static CoreError pause_not_allowed() { return {Kind::PauseNotAllowed, {}, 0}; }
    static CoreError ticket_expired() { return {Kind::TicketExpired, {}, 0}; }
    static CoreError clock_tampered() { return {Kind::ClockTampered, {}, 0}; }
    static CoreError storage(std::string m) { return {Kind::Storage, std::move(m), 0}; }
    static CoreError crypto(std::string m) { return {Kind::Crypto, std::move(m), 0}; }

    // The display text inside the core, used by its diagnostic lines.
    std::string text() const;

    bool operator==(const CoreError&) const = default;
};

template <typename T>
using CoreResult = Result<T, CoreError>;

}  // namespace kivo
