/*
 * Turns errors into display text through a chain of overloads: an exception_ptr is rethrown to
 * recover its type, a std::exception is tested for being a CoreError, and a CoreError picks its
 * German sentence by case. Each stage has its own fallback text.
 */
#include "user_message.h"

#include "core_error.h"

namespace kivo::app {

std::string CoreError::userMessage() const {
    switch (case_) {
        case Case::NoAccount: return "kivo ist hier noch nicht eingerichtet.";
        case Case::NotFound: return "Nicht gefunden.";
        case Case::InvalidInput: return "Ungültige Eingabe: " + msg_;
        case Case::UnlockNotReady:
            // The ready time is deliberately not shown: the emergency screen counts down itself.
            return "Die Wartezeit ist noch nicht abgelaufen.";
        case Case::ProfileActive:
            return "Das Profil ist gerade aktiv. Bis es endet, kannst du nur Apps hinzufügen und Name, Symbol oder "
                   "Farbe ändern.";
        case Case::PauseNotAllowed: return "Für dieses Profil ist gerade keine Notfall-Pause möglich.";
        case Case::TicketExpired: return "Die Anfrage ist abgelaufen. Starte sie neu.";
        case Case::ClockTampered: return "Die Uhrzeit wurde verstellt. Die Anfrage wurde verworfen.";
        case Case::Storage: return "Speicherfehler: " + msg_;
        case Case::Crypto: return "Kryptografie-Fehler: " + msg_;
    }
    // Reached only when case_ matches no label above; without a default label, compilers can warn
    // about an unhandled new case.
    return debug_;
}

std::string userMessage(const std::exception& error) {
    // The pointer form of dynamic_cast yields null for other types instead of throwing.
    if (const auto* core = dynamic_cast<const CoreError*>(&error)) return core->userMessage();
    return error.what();
}

std::string userMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing a null exception_ptr is undefined, so null skips to the generic text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
    }
    return "Unbekannter Fehler.";
}

}  // namespace kivo::app
