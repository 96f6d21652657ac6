#pragma once
// The production network side of the LAN sync service: one QThread "kivo.lan" with one LanWorker,
// which runs Avahi (through our own poll adapter), the TCP listener, the sockets and every session
// runner. Calls come from the main thread and go to the worker as queued calls; the worker's events
// come back the same way. Nothing here ever blocks the main thread except the bounded wait when the
// thread ends.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>

#include "lan/lan_network.h"

class QThread;

namespace kivo::app {

class LanWorker;
struct LanOwnerLink;

struct LanThreadTiming {
    std::chrono::milliseconds sessionLimit{8000};    // a whole session, from its start
    std::chrono::milliseconds connectTimeout{5000};  // TCP connect of an outgoing session
    // An incoming connection must bring one complete frame within this time from its accept, or it
    // is closed. A peer that wants to talk sends its opening at once (well under a kilobyte), so
    // only a connection that holds a slot without talking runs into it.
    std::chrono::milliseconds firstFrame{2000};
    // How long accepting rests after the system refused an accept (out of descriptors or memory).
    std::chrono::milliseconds acceptPause{250};
    // How long after a session with large buffers the freed memory is handed back to the system;
    // sessions ending within it share one hand-back.
    std::chrono::milliseconds trimDelay{200};
    // How long the IPv6 prefixes of this machine's own addresses, read from its interfaces, serve to
    // tell hosts apart before an incoming connection reads them again (also read at each listener
    // start).
    std::chrono::milliseconds ownPrefixesMaxAge{3000};
};

class LanThread final : public QObject, public LanNetwork {
    Q_OBJECT

public:
    explicit LanThread(LanThreadTiming timing = {}, QObject* parent = nullptr);
    // Stops the worker and waits for the thread (at most 2 s).
    ~LanThread() override;

    void setEvents(LanNetworkEvents events) override;
    void startBrowsing() override;
    void startListener(const LanAdvertisement& adv) override;
    void updateService(const LanAdvertisement& adv) override;
    void stop() override;
    void setResponder(ResponderSessions sessions) override;
    void run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
             std::function<void(const LanOutcome&)> done) override;

    // Incoming connections open at most. A further one makes room: it closes the oldest connection
    // whose peer is not admitted yet, of the host holding the most such connections. Admitted peers
    // (a paired device after its handshake, a pairing phone) are never closed for it; when all are
    // admitted, the new connection is closed at once, unreported.
    static constexpr int kMaxIncoming = 32;
    // Of those, one host holds at most this many; a further one is closed at once. A phone or a
    // desktop needs one at a time (two when both sides sync at once). A host is an IPv4 address or
    // an IPv6 /64, since a host gets any number of addresses of its /64 for free; but a link-local
    // address, or one of a /64 on which this machine has an address of its own, counts by itself,
    // since the whole link, or the whole home network, shares that /64 (peer_hosts.h).
    static constexpr int kMaxIncomingPerHost = 4;

    // Diagnostics of the worker (any thread): how often accepting paused because the system refused
    // an accept, and how often freed memory was handed back after sessions with large buffers.
    uint64_t acceptPauses() const;
    uint64_t memoryTrims() const;

    // Ends the worker (browser, listener, sessions) and the thread; also run at the application's
    // aboutToQuit. Safe to call twice.
    void shutdown();

private:
    // Event delivery on the main thread; events of a replaced browser or listener are dropped.
    void deliverBrowser(uint64_t generation, const BrowserEvent& e);
    void deliverResults(uint64_t generation, const std::vector<BrowseResult>& r);
    void deliverListener(uint64_t generation, const ListenerEvent& e);
    void deliverIncoming(const LanOutcome& outcome);

    LanNetworkEvents events_;
    std::shared_ptr<LanOwnerLink> link_;
    QThread* thread_ = nullptr;
    LanWorker* worker_ = nullptr;
    // Each start of browser or listener opens a generation; events of an older one are dropped, so
    // a replaced browser or listener cannot report over its successor.
    uint64_t browserGeneration_ = 0;
    uint64_t listenerGeneration_ = 0;

    friend class LanWorker;
};

}  // namespace kivo::app
