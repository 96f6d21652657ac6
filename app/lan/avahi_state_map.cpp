/*
 * Turns one Avahi or TCP listener signal into at most one browser event and one listener event,
 * without keeping state between calls. The error text and the denied flag are worked out first,
 * then the signal's kind picks the states. A side that is not wanted, or that the signal does not
 * concern, stays empty in the result.
 */
#include "lan/avahi_state_map.h"

#include <avahi-common/error.h>

namespace kivo::app {

bool isDeniedError(int avahiError) {
    return avahiError == AVAHI_ERR_ACCESS_DENIED || avahiError == AVAHI_ERR_NOT_PERMITTED;
}

AvahiReaction mapAvahiSignal(const AvahiSignal& s, bool browsing, bool listening) {
    using K = AvahiSignal::Kind;
    using B = BrowserEvent::State;
    using L = ListenerEvent::State;
    // A failed TCP listener brings its own text in `detail`; for the other kinds the text comes
    // from the Avahi code.
    const std::string text = s.kind == K::listenFailed ? s.detail : std::string(avahi_strerror(s.error));
    const bool denied = isDeniedError(s.error);
    AvahiReaction r;
    switch (s.kind) {
        case K::clientConnecting: {
            // Waiting for the daemon is no refusal; the client comes back by itself.
            const std::string noDaemon = avahi_strerror(AVAHI_ERR_NO_DAEMON);
            if (browsing) r.browser = BrowserEvent{B::waiting, noDaemon, false};
            if (listening) r.listener = ListenerEvent{L::waiting, std::nullopt, noDaemon, false};
            break;
        }
        case K::clientFailure:
            if (browsing) r.browser = BrowserEvent{B::failed, text, denied};
            if (listening) r.listener = ListenerEvent{L::failed, std::nullopt, text, denied};
            break;
        case K::browserCreated:
            if (browsing) r.browser = BrowserEvent{B::ready, "", false};
            break;
        case K::browserFailed:
            if (browsing) r.browser = BrowserEvent{B::failed, text, denied};
            break;
        // Registering is only a step on the way, so both sides stay empty and the last reported
        // listener state stands.
        case K::groupRegistering:
            break;
        case K::groupEstablished:
            if (listening) r.listener = ListenerEvent{L::ready, s.port, "", false};
            break;
        case K::groupCallFailed:
            // Refused publishing waits (nothing would change by retrying); anything else restarts.
            if (listening) r.listener = ListenerEvent{denied ? L::waiting : L::failed, std::nullopt, text, denied};
            break;
        case K::groupFailure:
            if (listening) r.listener = ListenerEvent{L::failed, std::nullopt, text, denied};
            break;
        case K::listenFailed:
            // LanSync restarts a listener after `failed` but not after `creationFailed`, so the
            // choice of state here decides whether another attempt follows.
            if (listening) r.listener = ListenerEvent{L::creationFailed, std::nullopt, text, false};
            break;
    }
    return r;
}

}  // namespace kivo::app
