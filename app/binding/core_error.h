#pragma once
// The one error of the core's operations, thrown on the app side.

#include <cstdint>
#include <exception>
#include <string>

namespace kivo::app {

class CoreError : public std::exception {
public:
    // Case numbers are those on the wire; the cases keep their PascalCase names on the app side too.
    enum class Case : int32_t {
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

    static CoreError NoAccount() { return CoreError(Case::NoAccount, {}, 0); }
    static CoreError NotFound() { return CoreError(Case::NotFound, {}, 0); }
    static CoreError InvalidInput(std::string msg) { return CoreError(Case::InvalidInput, std::move(msg), 0); }
    static CoreError UnlockNotReady(int64_t readyAt) { return CoreError(Case::UnlockNotReady, {}, readyAt); }
    static CoreError ProfileActive() { return CoreError(Case::ProfileActive, {}, 0); }
    static CoreError PauseNotAllowed() { return CoreError(Case::PauseNotAllowed, {}, 0); }
    static CoreError TicketExpired() { return CoreError(Case::TicketExpired, {}, 0); }
    static CoreError ClockTampered() { return CoreError(Case::ClockTampered, {}, 0); }
    static CoreError Storage(std::string msg) { return CoreError(Case::Storage, std::move(msg), 0); }
    static CoreError Crypto(std::string msg) { return CoreError(Case::Crypto, std::move(msg), 0); }

    Case kind() const { return case_; }
    // The payload of InvalidInput, Storage and Crypto; empty for the other cases.
    const std::string& msg() const { return msg_; }
    // The payload of UnlockNotReady; 0 for the other cases.
    int64_t readyAt() const { return readyAt_; }

    // The German text the user sees.
    std::string userMessage() const;
    // Type, case and payload, e.g. `CoreError.UnlockNotReady(readyAt: 1700000000)`.
    const std::string& debugDescription() const { return debug_; }
    const char* what() const noexcept override { return debug_.c_str(); }

    bool operator==(const CoreError& other) const {
        return case_ == other.case_ && msg_ == other.msg_ && readyAt_ == other.readyAt_;
    }

private:
    CoreError(Case c, std::string msg, int64_t readyAt);

    Case case_;
    std::string msg_;
    int64_t readyAt_;
    std::string debug_;
};

}  // namespace kivo::app
