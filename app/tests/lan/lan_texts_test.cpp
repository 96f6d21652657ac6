// The user's text of every session outcome, success versus failure, and the platform symbols.

#include <gtest/gtest.h>

#include "lan/lan_texts.h"

namespace kivo::app {
namespace {

// Shortens the failure rows of the table: the peer defaults to "p" and the detail to empty, so a
// row spells out only what matters to it. Passing std::nullopt as the peer gives a failure with no
// known device.
LanOutcome failed(LanFailure reason, std::string detail = "", std::optional<std::string> peer = "p") {
    return LanOutcome::failed(std::move(peer), reason, std::move(detail));
}

// These three texts are named because they belong to one reason, closed, where the detail decides
// between them. kBroken is the fallback for a detail that neither of the other two recognises.
const std::string kNotFound = "Gerät nicht gefunden. Sind beide im selben WLAN und ist kivo auf dem Computer geöffnet?";
const std::string kDenied = "kivo darf das lokale Netzwerk nicht nutzen. Erlaube es in den Einstellungen.";
const std::string kBroken = "Verbindung abgebrochen. Sind beide im selben WLAN?";

TEST(LanTexts, EveryOutcomeHasItsText) {
    struct Case {
        LanOutcome outcome;
        std::string text;
        bool success;
    };
    // A closed detail is matched by a phrase inside it, not as a whole: "service not found on this
    // network" still gives kNotFound. "not found: local network denied" contains both phrases and
    // must give kDenied, so the denial has to be tested before the missing device. "Not Found"
    // differs in case, matches neither and ends at kBroken.
    const std::vector<Case> cases = {
        {LanOutcome::synced("p", true), "Übertragen.", true},
        {LanOutcome::synced("p", false), "Übertragen.", true},
        {LanOutcome::paired("p"), "Gekoppelt.", true},
        {failed(LanFailure::protocol), "Die Geräte verstehen sich nicht. Bitte beide Apps aktualisieren.", false},
        {failed(LanFailure::notPaired), "Das Gerät ist nicht (mehr) gekoppelt.", false},
        {failed(LanFailure::otherAccount),
         "Das Gerät ist schon mit anderen Geräten gekoppelt. Entkopple es dort zuerst.", false},
        {failed(LanFailure::badSignature), "Die Antwort war nicht echt und wurde verworfen.", false},
        {failed(LanFailure::pairingCode), "Der Code passt nicht. Zeig auf dem Computer einen neuen QR-Code an.", false},
        {failed(LanFailure::noPairingOffer), "Der QR-Code ist abgelaufen. Zeig auf dem Computer einen neuen an.", false},
        {failed(LanFailure::noAccount), "kivo ist auf dem Gerät noch nicht eingerichtet.", false},
        // Reasons other than closed ignore their detail.
        {failed(LanFailure::protocol, "local network denied"),
         "Die Geräte verstehen sich nicht. Bitte beide Apps aktualisieren.", false},
        {failed(LanFailure::notPaired, "nicht gefunden"), "Das Gerät ist nicht (mehr) gekoppelt.", false},
        // Closed: chosen by the detail, exactly and case-sensitively, in rule order.
        {failed(LanFailure::closed, "timeout"), kBroken, false},
        {failed(LanFailure::closed, ""), kBroken, false},
        {failed(LanFailure::closed, "closed by peer"), kBroken, false},
        {failed(LanFailure::closed, "nicht gefunden"), kNotFound, false},
        {failed(LanFailure::closed, "service not found on this network", std::nullopt), kNotFound, false},
        {failed(LanFailure::closed, "local network denied"), kDenied, false},
        {failed(LanFailure::closed, "LOCAL NETWORK DENIED"), kBroken, false},
        {failed(LanFailure::closed, "Not Found"), kBroken, false},
        {failed(LanFailure::closed, "not found: local network denied"), kDenied, false},
    };
    for (const Case& c : cases) {
        // On a mismatch the index tells only which kind of outcome the row holds. Rows of the same
        // kind are told apart by the expected text.
        EXPECT_EQ(userMessage(c.outcome), c.text) << ::testing::PrintToString(c.outcome.value.index());
        EXPECT_EQ(isSuccess(c.outcome), c.success);
    }
}

TEST(LanTexts, PlatformSymbols) {
    // Windows and Linux share one symbol, so the mapping can't be reversed to a platform.
    const std::vector<std::pair<Platform, std::string_view>> cases = {
        {Platform::ios, "iphone"},           {Platform::android, "candybarphone"},
        {Platform::macos, "laptopcomputer"}, {Platform::windows, "desktopcomputer"},
        {Platform::linux, "desktopcomputer"}, {Platform::ipados, "ipad"},
    };
    for (const auto& [platform, name] : cases) EXPECT_EQ(symbolName(platform), name);
}

}  // namespace
}  // namespace kivo::app
