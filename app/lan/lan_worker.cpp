#include "lan/lan_worker.h"

#include <malloc.h>

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "lan_session_proxy.h"

namespace kivo::app {

LanWorker::LanWorker(LanThreadTiming timing, std::shared_ptr<LanOwnerLink> link)
    : timing_(timing), link_(std::move(link)), peerHosts_(timing.ownPrefixesMaxAge) {}

LanWorker::~LanWorker() {
    // Avahi's objects go first, on this thread, while the poll adapter still exists; sockets,
    // server and runners follow as children.
    discovery_.reset();
}

void LanWorker::postToOwner(std::function<void(LanThread&)> fn) {
    std::lock_guard lock(link_->mutex);
    LanThread* owner = link_->owner;
    if (owner == nullptr) return;
    QMetaObject::invokeMethod(owner, [owner, fn = std::move(fn)] { fn(*owner); }, Qt::QueuedConnection);
}

void LanWorker::ensureDiscovery() {
    if (discovery_) return;
    // Created here, on the worker thread, so that Avahi's watches and timers belong to it.
    discovery_ = std::make_unique<AvahiDiscovery>(AvahiDiscovery::Sink{
        .signal = [this](const AvahiSignal& s) { onSignal(s); },
        .results = [this](const std::vector<BrowseResult>& r) { onResults(r); },
    });
}

void LanWorker::onSignal(const AvahiSignal& signal) {
    const bool browsing = discovery_ && discovery_->browsingWanted();
    const AvahiReaction r = mapAvahiSignal(signal, browsing, listenerWanted_);
    if (r.browser) {
        const uint64_t generation = browserGeneration_;
        postToOwner([generation, e = *r.browser](LanThread& t) { t.deliverBrowser(generation, e); });
    }
    if (r.listener) {
        const uint64_t generation = listenerGeneration_;
        postToOwner([generation, e = *r.listener](LanThread& t) { t.deliverListener(generation, e); });
    }
}

void LanWorker::onResults(const std::vector<BrowseResult>& results) {
    const uint64_t generation = browserGeneration_;
    postToOwner([generation, results](LanThread& t) { t.deliverResults(generation, results); });
}

void LanWorker::startBrowsing(uint64_t generation) {
    browserGeneration_ = generation;
    ensureDiscovery();
    discovery_->startBrowsing();
}

void LanWorker::closeServer() {
    if (server_ == nullptr) return;
    // Connections already accepted stay with their sessions.
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
}

void LanWorker::startListener(const LanAdvertisement& adv, uint64_t generation) {
    listenerGeneration_ = generation;
    listenerWanted_ = true;
    closeServer();
    // Which peers count as hosts of their own depends on the networks this machine is on.
    peerHosts_.refresh();
    ensureDiscovery();
    discovery_->unpublish();
    server_ = new QTcpServer(this);
    // Peers are on the local network: never through a proxy, whatever the environment says.
    server_->setProxy(QNetworkProxy::NoProxy);
    connect(server_, &QTcpServer::newConnection, this, &LanWorker::onNewConnection);
    connect(server_, &QTcpServer::acceptError, this, &LanWorker::onAcceptError);
    if (!server_->listen(QHostAddress::Any, 0)) {
        const std::string error = server_->errorString().toStdString();
        closeServer();
        onSignal({AvahiSignal::Kind::listenFailed, 0, error});
        listenerWanted_ = false;
        return;
    }
    discovery_->publish(adv, server_->serverPort());
}

void LanWorker::updateService(const LanAdvertisement& adv) {
    if (discovery_ && server_ != nullptr) discovery_->updateService(adv);
}

void LanWorker::stop(uint64_t browserGeneration, uint64_t listenerGeneration) {
    browserGeneration_ = browserGeneration;
    listenerGeneration_ = listenerGeneration;
    listenerWanted_ = false;
    closeServer();
    if (discovery_) {
        discovery_->stopBrowsing();
        discovery_->unpublish();
    }
}

void LanWorker::setResponder(ResponderSessions sessions) { responder_ = std::move(sessions); }

void LanWorker::endIncoming(uint64_t id, const LanOutcome& outcome) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return;
    // The runner reports before it goes, so it still knows whether its peer was admitted.
    const bool admitted = it->second.runner && it->second.runner->peerAdmitted();
    auto count = perHost_.find(it->second.host);
    if (count != perHost_.end() && --count->second <= 0) perHost_.erase(count);
    incoming_.erase(it);
    // Whatever a peer that was never admitted did (a refused hello, silence until the first-frame
    // deadline, a close to make room) changed nothing the main thread shows: it is not told.
    if (admitted) postToOwner([outcome](LanThread& t) { t.deliverIncoming(outcome); });
}

bool LanWorker::makeRoom() {
    std::map<QString, int> waiting;
    for (const auto& [id, slot] : incoming_)
        if (slot.runner && !slot.runner->peerAdmitted()) ++waiting[slot.host];
    if (waiting.empty()) return false;
    int most = 0;
    for (const auto& [host, n] : waiting) most = std::max(most, n);
    // A paired device is admitted within milliseconds of its accept and holds one connection, so the
    // one to go is one a host keeps waiting: the oldest of the host that keeps the most of them.
    SessionRunner* oldest = nullptr;
    for (const auto& [id, slot] : incoming_) {
        if (slot.runner && !slot.runner->peerAdmitted() && waiting[slot.host] == most) {
            oldest = slot.runner;
            break;
        }
    }
    if (oldest == nullptr) return false;
    oldest->closeToMakeRoom();  // its slot ends (endIncoming) before this returns
    delete oldest;
    return true;
}

void LanWorker::onAcceptError() {
    // Qt stops accepting for good after an accept the system refused (out of descriptors or memory,
    // among others), and retrying at once would only fail again, as fast as the loop turns. Rest a
    // moment, then try again: once descriptors are free, waiting peers are served.
    QTcpServer* server = server_;
    if (server == nullptr) return;
    ++link_->acceptPauses;
    QTimer::singleShot(timing_.acceptPause, server, [this, server] {
        if (server == server_ && server->isListening()) server->resumeAccepting();
    });
}

void LanWorker::trimSoon() {
    if (trimPending_) return;
    trimPending_ = true;
    QTimer::singleShot(timing_.trimDelay, this, [this] {
        trimPending_ = false;
        // The allocator keeps freed blocks for reuse; after large buffers that can be hundreds of
        // megabytes held for nothing. Returning them costs a few milliseconds, here, off the main
        // thread.
        malloc_trim(0);
        ++link_->memoryTrims;
    });
}

std::function<void()> LanWorker::largeSessionEnded() {
    // The runner's children outlive this object's own destructor: the pointer is empty by then.
    return [self = QPointer<LanWorker>(this)] {
        if (self) self->trimSoon();
    };
}

void LanWorker::onNewConnection() {
    while (server_ != nullptr && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (socket == nullptr) break;
        const QString host = peerHosts_.keyOf(socket->peerAddress());
        // Anyone on the network can connect: a connection beyond the caps is closed at once and not
        // even reported, so a flood costs the main thread nothing.
        const auto held = perHost_.find(host);
        const int fromHost = held == perHost_.end() ? 0 : held->second;
        if (!responder_ || fromHost >= LanThread::kMaxIncomingPerHost ||
            (int(incoming_.size()) >= LanThread::kMaxIncoming && !makeRoom())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt would otherwise read whatever a peer sends into memory of its own, unbounded, before
        // anyone looks at it: forty hosts sending 4 MiB each cost 160 MiB before the first frame
        // is refused. With a bounded buffer the rest waits in the kernel until the session reads.
        socket->setReadBufferSize(SessionRunner::kMaxChunkBytes);
        const uint64_t id = nextIncomingId_++;
        ++perHost_[host];
        incoming_[id] = IncomingSlot{host, nullptr};
        SessionRunner::Limits limits{timing_.sessionLimit, timing_.connectTimeout,
                                     QDeadlineTimer(timing_.firstFrame, Qt::PreciseTimer)};
        // The session is made here, on this thread: a connection that is refused or never admitted
        // never reaches the main thread.
        auto* runner = new SessionRunner(socket, std::nullopt, responder_(), /*initiator=*/false, limits,
                                         [this, id](const LanOutcome& outcome) { endIncoming(id, outcome); }, this,
                                         largeSessionEnded());
        incoming_[id].runner = runner;
        runner->start();
    }
}

void LanWorker::run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
                    std::function<void(const LanOutcome&)> done) {
    auto report = [this, done](const LanOutcome& outcome) {
        postToOwner([done, outcome](LanThread&) {
            if (done) done(outcome);
        });
    };
    auto* socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(SessionRunner::kMaxChunkBytes);
    auto* runner = new SessionRunner(socket, connection.endpoint, std::move(session), initiator,
                                     SessionRunner::Limits{timing_.sessionLimit, timing_.connectTimeout}, report,
                                     this, largeSessionEnded());
    runner->start();
}

}  // namespace kivo::app
