#pragma once
// The LAN sync service's door to the network: discovery, the listener and the sockets that carry
// core LAN sessions. Every member is called on the main thread and every event arrives there, so the
// service keeps all its state on one thread. Production: LanThread (Avahi and Qt Network on the
// "kivo.lan" thread); tests: FakeLanNetwork.
//
// Incoming connections are the network side's own business up to their outcome: anyone on the
// network can open them, so a connection reaches the main thread only once its peer has been
// admitted (LanSession::admitted: the account's keys or the pairing code were involved). Refusals,
// silent connections and connections closed to make room cost the main thread nothing.

#include <functional>
#include <memory>
#include <vector>

#include "lan/lan_types.h"
#include "records.h"

namespace kivo::app {

class LanSession;

// What the network side reports. Each handler runs on the main thread; an empty one drops its events.
struct LanNetworkEvents {
    std::function<void(const BrowserEvent&)> browser{};
    // The complete current set of resolved results, after every change.
    std::function<void(const std::vector<BrowseResult>&)> results{};
    std::function<void(const ListenerEvent&)> listener{};
    // The outcome of an incoming session whose peer was admitted; no other incoming session is
    // reported.
    std::function<void(const LanOutcome&)> incoming{};
};

// Makes the responder session for an accepted connection. Called on the network side's own thread,
// so it must be safe from any thread (the core's lanAccept() is).
using ResponderSessions = std::function<std::shared_ptr<LanSession>()>;

class LanNetwork {
public:
    virtual ~LanNetwork() = default;

    // Replaces the handlers (empty handlers stop the events).
    virtual void setEvents(LanNetworkEvents events) = 0;

    // Browses "_kivo._tcp" and resolves each item; replaces a running browser.
    virtual void startBrowsing() = 0;
    // Listens on a port the system chooses and publishes `adv` for it; replaces a running listener.
    virtual void startListener(const LanAdvertisement& adv) = 0;
    // Publishes `adv` instead of the current advertisement; the listener keeps its socket.
    virtual void updateService(const LanAdvertisement& adv) = 0;
    // Ends browser and listener; running sessions go on.
    virtual void stop() = 0;
    // Where the sessions of incoming connections come from; while there is none (empty), every
    // incoming connection is closed at once.
    virtual void setResponder(ResponderSessions sessions) = 0;

    // Connects to `connection` and moves bytes between it and `session` until the session has its
    // outcome, then calls `done` once, on the main thread.
    virtual void run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
                     std::function<void(const LanOutcome&)> done) = 0;
};

}  // namespace kivo::app
