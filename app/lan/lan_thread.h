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
    void run(const Connection& connection, std::shared_ptr<LanSession> session, bool initiator,
             std::function<void(const LanOutcome&)> done) override;

    // Incoming connections parked or running at most; a further one is closed at once, unreported.
    static constexpr int kMaxIncoming = 32;

    // Ends the worker (browser, listener, sessions) and the thread; also run at the application's
    // aboutToQuit. Safe to call twice.
    void shutdown();

private:
    // Event delivery on the main thread; events of a replaced browser or listener are dropped.
    void deliverBrowser(uint64_t generation, const BrowserEvent& e);
    void deliverResults(uint64_t generation, const std::vector<BrowseResult>& r);
    void deliverListener(uint64_t generation, const ListenerEvent& e);
    void deliverIncoming(const Incoming& in);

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
