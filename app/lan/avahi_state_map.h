#pragma once
// The one place where what Avahi (and the TCP listener) report becomes the browser and listener
// states the LAN sync service shows. Pure, so the whole table is tested as a table.

#include <optional>
#include <string>

#include "lan/lan_types.h"

namespace kivo::app {

struct AvahiSignal {
    enum class Kind {
        clientConnecting,     // no daemon (yet, or any more): the client waits for it
        clientFailure,        // the client is dead; a new one is built by the next start
        browserCreated,       // a browser exists on a running client
        browserFailed,        // creating the browser failed, or the browser reported failure
        groupRegistering,     // the entry group is being registered
        groupEstablished,     // the service is published (and TCP listens): peers can find us
        groupCallFailed,      // creating, filling or committing the entry group failed
        groupFailure,         // the entry group reported failure
        listenFailed,         // the TCP listener could not be made
    };
    Kind kind;
    int error = 0;              // Avahi error code, where the kind has one
    std::string detail{};       // listenFailed: the socket's error text
    uint16_t port = 0;          // groupEstablished: the listening port
};

struct AvahiReaction {
    std::optional<BrowserEvent> browser;
    std::optional<ListenerEvent> listener;
};

// Errors by which the daemon refuses us; only these mark the local network as denied.
bool isDeniedError(int avahiError);

// What one signal means for browser and listener; `browsing` / `listening` say which of the two
// are wanted (a phone has no listener, a stopped browser reports nothing).
AvahiReaction mapAvahiSignal(const AvahiSignal& signal, bool browsing, bool listening);

}  // namespace kivo::app
