#include "lan/lan_worker.h"

#include <malloc.h>

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "lan_session_proxy.h"

namespace kivo::app {

namespace {

// One remote host, whichever way it reached us: an IPv4 peer on the dual-stack listener shows as an
// IPv4-mapped IPv6 address and counts as its IPv4 address; an IPv6 scope does not make another host.
QString hostKey(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) return QHostAddress(ip4).toString();
    return QHostAddress(address.toIPv6Address()).toString();
}

}  // namespace

LanWorker::LanWorker(LanThreadTiming timing, std::shared_ptr<LanOwnerLink> link)
    : timing_(timing), link_(std::move(link)) {}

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

void LanWorker::releaseIncoming(uint64_t id) {
    auto it = incoming_.find(id);
    if (it == incoming_.end()) return;
    auto count = perAddress_.find(it->second.address);
    if (count != perAddress_.end() && --count->second <= 0) perAddress_.erase(count);
    incoming_.erase(it);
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

void LanWorker::onNewConnection() {
    while (server_ != nullptr && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (socket == nullptr) break;
        const QString address = hostKey(socket->peerAddress());
        // Anyone on the network can connect: beyond the caps a connection is closed at once and not
        // even reported, so a flood costs the main thread nothing.
        const auto held = perAddress_.find(address);
        const int fromHost = held == perAddress_.end() ? 0 : held->second;
        if (int(incoming_.size()) >= LanThread::kMaxIncoming || fromHost >= LanThread::kMaxIncomingPerAddress) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt would otherwise read whatever a peer sends into memory of its own, unbounded, before
        // anyone looks at it: forty hosts sending 4 MiB each cost 160 MiB before the first frame
        // is refused. With a bounded buffer the rest waits in the kernel until the session reads.
        socket->setReadBufferSize(SessionRunner::kMaxChunkBytes);
        const uint64_t id = nextIncomingId_++;
        ++perAddress_[address];
        incoming_[id] = IncomingSlot{address, QDeadlineTimer(timing_.firstFrame, Qt::PreciseTimer)};
        socket->setParent(this);
        parked_[id] = socket;
        // A parked socket has brought nothing to a session yet: nobody runs it in time (the service
        // is gone or busy), it is given up at the first-frame deadline, like a silent peer.
        QTimer::singleShot(timing_.firstFrame, socket, [this, id] {
            auto it = parked_.find(id);
            if (it == parked_.end()) return;
            QTcpSocket* s = it->second;
            parked_.erase(it);
            releaseIncoming(id);
            s->abort();
            s->deleteLater();
        });
        postToOwner([in = Incoming{id}](LanThread& t) { t.deliverIncoming(in); });
    }
}

void LanWorker::run(const Connection& connection, std::shared_ptr<LanSession> session, bool initiator,
                    std::function<void(const LanOutcome&)> done) {
    SessionRunner::Limits limits{timing_.sessionLimit, timing_.connectTimeout};
    // The runner's children outlive this object's own destructor: the pointer is empty by then.
    auto large = [self = QPointer<LanWorker>(this)] {
        if (self) self->trimSoon();
    };
    auto report = [this, done](const LanOutcome& outcome) {
        postToOwner([done, outcome](LanThread&) {
            if (done) done(outcome);
        });
    };
    if (const auto* in = std::get_if<Incoming>(&connection)) {
        auto it = parked_.find(in->id);
        if (it == parked_.end()) {
            // Given up already (or never accepted): the session ends as a closed connection.
            std::optional<LanOutcome> outcome = session->connectionClosed("closed");
            report(outcome ? *outcome : LanOutcome::failed(session->peerDeviceId(), LanFailure::closed, "closed"));
            return;
        }
        QTcpSocket* socket = it->second;
        parked_.erase(it);
        const uint64_t id = in->id;
        if (auto slot = incoming_.find(id); slot != incoming_.end()) limits.firstFrameBy = slot->second.firstFrameBy;
        auto* runner = new SessionRunner(socket, std::nullopt, std::move(session), initiator, limits,
                                         [this, id, report](const LanOutcome& outcome) {
                                             releaseIncoming(id);
                                             report(outcome);
                                         },
                                         this, large);
        runner->start();
        return;
    }
    const auto& out = std::get<Outgoing>(connection);
    auto* socket = new QTcpSocket;
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(SessionRunner::kMaxChunkBytes);
    auto* runner =
        new SessionRunner(socket, out.endpoint, std::move(session), initiator, limits, report, this, large);
    runner->start();
}

}  // namespace kivo::app
