// What Avahi reports becomes browser and listener states through one table.

#include <avahi-common/error.h>
#include <gtest/gtest.h>

#include "lan/avahi_state_map.h"

namespace kivo::app {
namespace {

using K = AvahiSignal::Kind;
using B = BrowserEvent::State;
using L = ListenerEvent::State;

// Runs each signal through the mapping twice: once with both sides wanted, where the browser and
// listener events must equal the row exactly, and once with neither wanted, where both must be
// absent.
TEST(AvahiStateMap, OneTableForEverySignal) {
    // The expected texts come from Avahi's own lookup, so the rows check that the message is
    // passed on without fixing its wording here.
    const std::string noDaemon = avahi_strerror(AVAHI_ERR_NO_DAEMON);
    const std::string denied = avahi_strerror(AVAHI_ERR_ACCESS_DENIED);
    const std::string notPermitted = avahi_strerror(AVAHI_ERR_NOT_PERMITTED);
    const std::string disconnected = avahi_strerror(AVAHI_ERR_DISCONNECTED);
    const std::string collision = avahi_strerror(AVAHI_ERR_COLLISION);
    struct Case {
        // Built whole by a constructor: g++ 12 -O3 took the unwinding of a half-built aggregate entry
        // for a read of its uninitialised string.
        Case(const char* n, AvahiSignal s, std::optional<BrowserEvent> b, std::optional<ListenerEvent> l)
            : name(n), signal(std::move(s)), browser(std::move(b)), listener(std::move(l)) {}
        // Points at a string literal, which lives as long as the program, so no copy is needed.
        const char* name;
        AvahiSignal signal;
        // An empty optional is an expectation too: the signal must produce no event for that side.
        std::optional<BrowserEvent> browser;
        std::optional<ListenerEvent> listener;
    };
    // The closing bool of each event marks a refusal, and is true only in rows with ACCESS_DENIED
    // or NOT_PERMITTED. The same refusal leads to different states: a client failure with
    // ACCESS_DENIED fails both sides, while a refused group call leaves the listener waiting. A
    // listener event carries a port only once the group is established, here 4242.
    const std::vector<Case> cases = {
        {"no daemon: both wait, not denied", {K::clientConnecting, AVAHI_ERR_NO_DAEMON},
         BrowserEvent{B::waiting, noDaemon, false}, ListenerEvent{L::waiting, std::nullopt, noDaemon, false}},
        {"client failure: both fail", {K::clientFailure, AVAHI_ERR_DISCONNECTED},
         BrowserEvent{B::failed, disconnected, false}, ListenerEvent{L::failed, std::nullopt, disconnected, false}},
        {"client refused", {K::clientFailure, AVAHI_ERR_ACCESS_DENIED}, BrowserEvent{B::failed, denied, true},
         ListenerEvent{L::failed, std::nullopt, denied, true}},
        {"browser created", {K::browserCreated}, BrowserEvent{B::ready, "", false}, std::nullopt},
        {"browser failed", {K::browserFailed, AVAHI_ERR_DISCONNECTED}, BrowserEvent{B::failed, disconnected, false},
         std::nullopt},
        {"browser refused", {K::browserFailed, AVAHI_ERR_NOT_PERMITTED}, BrowserEvent{B::failed, notPermitted, true},
         std::nullopt},
        {"group registering: nothing", {K::groupRegistering}, std::nullopt, std::nullopt},
        {"group established: ready with port", {K::groupEstablished, 0, "", 4242}, std::nullopt,
         ListenerEvent{L::ready, 4242, "", false}},
        {"publishing not permitted: waits denied", {K::groupCallFailed, AVAHI_ERR_NOT_PERMITTED}, std::nullopt,
         ListenerEvent{L::waiting, std::nullopt, notPermitted, true}},
        {"publishing access denied: waits denied", {K::groupCallFailed, AVAHI_ERR_ACCESS_DENIED}, std::nullopt,
         ListenerEvent{L::waiting, std::nullopt, denied, true}},
        {"other group call error: fails", {K::groupCallFailed, AVAHI_ERR_COLLISION}, std::nullopt,
         ListenerEvent{L::failed, std::nullopt, collision, false}},
        {"group failure: fails", {K::groupFailure, AVAHI_ERR_DISCONNECTED}, std::nullopt,
         ListenerEvent{L::failed, std::nullopt, disconnected, false}},
        {"listen() failed: creation failed", {K::listenFailed, 0, "The address is protected"}, std::nullopt,
         ListenerEvent{L::creationFailed, std::nullopt, "The address is protected", false}},
    };
    for (const Case& c : cases) {
        const AvahiReaction r = mapAvahiSignal(c.signal, true, true);
        // Optionals compare equal when both are empty or both hold equal events, so one check
        // covers rows with and without an event; the row's name tells which one broke.
        EXPECT_EQ(r.browser, c.browser) << c.name;
        EXPECT_EQ(r.listener, c.listener) << c.name;
        // What is not wanted is not reported.
        EXPECT_FALSE(mapAvahiSignal(c.signal, false, false).browser) << c.name;
        EXPECT_FALSE(mapAvahiSignal(c.signal, false, false).listener) << c.name;
    }
    // Checks the predicate on its own, apart from the table: just the two refusal codes count as
    // denied here, while a missing daemon does not.
    EXPECT_TRUE(isDeniedError(AVAHI_ERR_ACCESS_DENIED));
    EXPECT_TRUE(isDeniedError(AVAHI_ERR_NOT_PERMITTED));
    EXPECT_FALSE(isDeniedError(AVAHI_ERR_NO_DAEMON));
    // Zero is Avahi's code for no error, and signals without a failure carry it, as the
    // established row does.
    EXPECT_FALSE(isDeniedError(0));
}

}  // namespace
}  // namespace kivo::app
