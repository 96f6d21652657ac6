#pragma once
// Everything of the LAN sync service that lives on the "kivo.lan" thread: Avahi discovery, the TCP
// listener, the incoming connections with their sessions, and the session runners. Its members are
// called through queued calls from LanThread; it reports back the same way.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "lan/avahi_discovery.h"
#include "lan/lan_network.h"
#include "lan/lan_thread.h"
#include "lan/peer_hosts.h"
#include "lan/session_runner.h"

class QTcpServer;
class QTcpSocket;

namespace kivo::app {

// How the worker reaches LanThread: cleared (under the lock) when LanThread goes, so that a worker
// that outlives it (a thread that would not end in time) posts nothing to a deleted object.
struct LanOwnerLink {
    std::mutex mutex;
    LanThread* owner = nullptr;
    // Written by the worker, read by anyone (diagnostics and tests).
    std::atomic<uint64_t> acceptPauses{0};
    std::atomic<uint64_t> memoryTrims{0};
};

class LanWorker final : public QObject {
    Q_OBJECT

public:
    // The link's owner lives on the main thread and receives every event.
    LanWorker(LanThreadTiming timing, std::shared_ptr<LanOwnerLink> link);
    ~LanWorker() override;

    void startBrowsing(uint64_t generation);
    void startListener(const LanAdvertisement& adv, uint64_t generation);
    void updateService(const LanAdvertisement& adv);
    void stop(uint64_t browserGeneration, uint64_t listenerGeneration);
    void setResponder(ResponderSessions sessions);
    void run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
             std::function<void(const LanOutcome&)> done);

private:
    void ensureDiscovery();
    void onSignal(const AvahiSignal& signal);
    void onResults(const std::vector<BrowseResult>& results);
    void onNewConnection();
    void onAcceptError();
    void closeServer();
    // Runs `fn(owner)` on the main thread, unless LanThread is gone by then.
    void postToOwner(std::function<void(LanThread&)> fn);
    // Closes the oldest connection whose peer is not admitted, of the host holding the most such
    // connections; false when every incoming connection is admitted.
    bool makeRoom();
    // The end of incoming connection `id`: its slot is free, and only an admitted peer's outcome
    // goes on to the main thread.
    void endIncoming(uint64_t id, const LanOutcome& outcome);
    // Hands freed memory back to the system a little later (once for sessions ending together).
    void trimSoon();
    // For a runner: what to do once its session with large buffers is gone.
    std::function<void()> largeSessionEnded();

    const LanThreadTiming timing_;
    const std::shared_ptr<LanOwnerLink> link_;
    std::unique_ptr<AvahiDiscovery> discovery_;
    QTcpServer* server_ = nullptr;
    bool listenerWanted_ = false;
    uint64_t browserGeneration_ = 0;
    uint64_t listenerGeneration_ = 0;

    ResponderSessions responder_;
    // An incoming connection from its accept to the end of its session: whose it is, and its runner.
    struct IncomingSlot {
        QString host;
        QPointer<SessionRunner> runner;
    };
    // Every incoming connection, by id in the order of their accepts (the oldest first); they count
    // against LanThread::kMaxIncoming and, per host, against LanThread::kMaxIncomingPerHost.
    std::map<uint64_t, IncomingSlot> incoming_;
    std::map<QString, int> perHost_;
    PeerHosts peerHosts_;
    uint64_t nextIncomingId_ = 1;
    bool trimPending_ = false;
};

}  // namespace kivo::app
