// The German texts the user sees for the core's errors, and the descriptions of the call
// machinery's own errors.

#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge_internal_error.h"
#include "core_error.h"
#include "user_message.h"

namespace kivo::app {
namespace {

// Each row pairs an error with its full text. The empty InvalidInput keeps its prefix, and the two
// UnlockNotReady rows differ only in readyAt, which must not show up in the text.
TEST(UserMessage, EveryCoreErrorHasItsGermanText) {
    const std::vector<std::pair<CoreError, std::string>> rows = {
        {CoreError::NoAccount(), "kivo ist hier noch nicht eingerichtet."},
        {CoreError::NotFound(), "Nicht gefunden."},
        {CoreError::InvalidInput("storage_dir must not be empty"), "Ungültige Eingabe: storage_dir must not be empty"},
        {CoreError::InvalidInput(""), "Ungültige Eingabe: "},
        {CoreError::UnlockNotReady(1), "Die Wartezeit ist noch nicht abgelaufen."},
        {CoreError::UnlockNotReady(1800000000), "Die Wartezeit ist noch nicht abgelaufen."},
        {CoreError::ProfileActive(),
         "Das Profil ist gerade aktiv. Bis es endet, kannst du nur Apps hinzufügen und Name, Symbol oder Farbe "
         "ändern."},
        {CoreError::PauseNotAllowed(), "Für dieses Profil ist gerade keine Notfall-Pause möglich."},
        {CoreError::TicketExpired(), "Die Anfrage ist abgelaufen. Starte sie neu."},
        {CoreError::ClockTampered(), "Die Uhrzeit wurde verstellt. Die Anfrage wurde verworfen."},
        {CoreError::Storage("disk full"), "Speicherfehler: disk full"},
        {CoreError::Crypto("bad key"), "Kryptografie-Fehler: bad key"},
    };
    for (const auto& [error, text] : rows) {
        // The debug form is printed on a mismatch, because the loop alone would not tell which row
        // failed.
        EXPECT_EQ(error.userMessage(), text) << error.debugDescription();
        // The free function has to agree with the member, as callers may hold either form of the
        // error.
        EXPECT_EQ(userMessage(error), text);
    }
}

// Errors that are no CoreError get no German text: a BridgeInternalError shows its description and
// a standard exception its what().
TEST(UserMessage, OtherErrorsShowTheirOwnDescription) {
    EXPECT_EQ(userMessage(BridgeInternalError::bufferOverflow()),
              "Reading the requested value would read past the end of the buffer");
    EXPECT_EQ(userMessage(BridgeInternalError::corePanic("index out of range")), "index out of range");
    EXPECT_EQ(userMessage(std::runtime_error("plain")), "plain");
    // A caught exception arrives as an exception_ptr; the error inside must still be recognised
    // and give the same text as when passed directly.
    EXPECT_EQ(userMessage(std::make_exception_ptr(CoreError::NotFound())), "Nicht gefunden.");
    EXPECT_EQ(userMessage(std::make_exception_ptr(BridgeInternalError::unexpectedCallError())),
              "CALL_ERROR but no errorClass specified");
}

TEST(UserMessage, TheDebugFormNamesTypeCaseAndPayload) {
    // what() returns a C string, so EXPECT_STREQ compares the characters where EXPECT_EQ would
    // compare pointers. Numbers stand bare, strings in quotes, and a case without payload has no
    // parentheses.
    EXPECT_STREQ(CoreError::UnlockNotReady(42).what(), "CoreError.UnlockNotReady(readyAt: 42)");
    EXPECT_STREQ(CoreError::Storage("x").what(), "CoreError.Storage(msg: \"x\")");
    EXPECT_STREQ(CoreError::TicketExpired().what(), "CoreError.TicketExpired");
}

TEST(BridgeInternalError, DescriptionsAreFixedTexts) {
    using E = BridgeInternalError;
    EXPECT_EQ(E::incompleteData().description(), "The buffer still has data after lifting its containing value");
    EXPECT_EQ(E::unexpectedOptionalTag().description(), "Unexpected optional tag; should be 0 or 1");
    EXPECT_EQ(E::unexpectedEnumCase().description(), "Raw enum value doesn't match any cases");
    // Here only the presence of a text is required; its wording may change without breaking the
    // test.
    EXPECT_FALSE(E::unexpectedCallStatusCode().description().empty());
}

}  // namespace
}  // namespace kivo::app
