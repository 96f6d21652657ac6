#pragma once
// Everything of the LAN sync service that lives on the "kivo.lan" thread: Avahi discovery, the TCP
// listener, accepted sockets parked until the service runs them, and the session runners. Its
// members are called through queued calls from LanThread; it reports back the same way.

#include <QDeadlineTimer>
#include <QObject>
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
    void run(const Connection& connection, std::shared_ptr<LanSession> session, bool initiator,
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
    void releaseIncoming(uint64_t id);
    // Hands freed memory back to the system a little later (once for sessions ending together).
    void trimSoon();

    const LanThreadTiming timing_;
    const std::shared_ptr<LanOwnerLink> link_;
    std::unique_ptr<AvahiDiscovery> discovery_;
    QTcpServer* server_ = nullptr;
    bool listenerWanted_ = false;
    uint64_t browserGeneration_ = 0;
    uint64_t listenerGeneration_ = 0;

    // An incoming connection from its accept to the end of its session (parked or running): whose it
    // is, and by when its first complete frame must have reached the session.
    struct IncomingSlot {
        QString address;
        QDeadlineTimer firstFrameBy;
    };
    // Accepted sockets waiting for their session, by id.
    std::map<uint64_t, QTcpSocket*> parked_;
    // Every incoming connection parked or running, by id; they count against LanThread::kMaxIncoming
    // and, per remote address, against LanThread::kMaxIncomingPerAddress.
    std::map<uint64_t, IncomingSlot> incoming_;
    std::map<QString, int> perAddress_;
    uint64_t nextIncomingId_ = 1;
    bool trimPending_ = false;
};

}  // namespace kivo::app
