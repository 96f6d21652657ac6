/*
 * Turns the main thread's calls into queued calls to a worker on a thread of its own, and hands
 * the worker's events to the callbacks in `events_`. Calls run on the worker in the order they
 * were made. Starts and stops raise a generation counter here before the worker hears of them, and
 * browser and listener events come back with the number the worker held when it sent them. After
 * shutdown `worker_` is null and further requests do nothing.
 */
#include "lan/lan_thread.h"

#include <QCoreApplication>
#include <QThread>

#include "lan/lan_worker.h"
#include "lan_session_proxy.h"

namespace kivo::app {

namespace {
// How long the main thread waits for "kivo.lan" to end when the app quits.
constexpr unsigned long kThreadEndWaitMs = 2000;
}  // namespace

LanThread::LanThread(LanThreadTiming timing, QObject* parent)
    : QObject(parent), link_(std::make_shared<LanOwnerLink>()) {
    // Needs no lock yet: the worker that reads it does not exist.
    link_->owner = this;
    // No parent: if the thread does not end in time it must outlive this object, and Qt aborts
    // when a running QThread is destroyed.
    thread_ = new QThread;
    // Named before start(), so that the operating system's thread carries the name too.
    thread_->setObjectName(QStringLiteral("kivo.lan"));
    // No parent here either, since moveToThread refuses an object that has one.
    worker_ = new LanWorker(timing, link_);
    worker_->moveToThread(thread_);
    // The worker is deleted on its own thread when the thread ends (Avahi and sockets belong there).
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LanThread::shutdown);
}

LanThread::~LanThread() {
    shutdown();
    // The worker posts while holding this mutex, so once the owner is cleared no post can still be
    // under way to this object.
    std::lock_guard lock(link_->mutex);
    link_->owner = nullptr;
}

void LanThread::shutdown() {
    if (thread_ == nullptr) return;
    // Must come before `worker_` is cleared. It raises both generations at once, so browser and
    // listener events already queued for the main thread are dropped.
    stop();
    thread_->quit();
    if (thread_->wait(kThreadEndWaitMs)) {
        delete thread_;
    } else {
        // A thread stuck in a call cannot be destroyed safely; it is left to the end of the process.
        std::lock_guard lock(link_->mutex);
        link_->owner = nullptr;
    }
    thread_ = nullptr;
    worker_ = nullptr;
}

// Read from the shared link, so the count stays readable after the worker is gone.
uint64_t LanThread::acceptPauses() const { return link_->acceptPauses.load(); }
uint64_t LanThread::memoryTrims() const { return link_->memoryTrims.load(); }

void LanThread::setEvents(LanNetworkEvents events) { events_ = std::move(events); }

void LanThread::startBrowsing() {
    if (worker_ == nullptr) return;
    // Two quick starts give 1, then 2: a "ready" the worker sent under 1 arrives when the counter
    // is 2 and is dropped.
    const uint64_t generation = ++browserGeneration_;
    QMetaObject::invokeMethod(worker_, [w = worker_, generation] { w->startBrowsing(generation); }, Qt::QueuedConnection);
}

void LanThread::startListener(const LanAdvertisement& adv) {
    if (worker_ == nullptr) return;
    const uint64_t generation = ++listenerGeneration_;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, adv, generation] { w->startListener(adv, generation); }, Qt::QueuedConnection);
}

// Opens no new generation, because the listener stays the same and its events remain valid.
void LanThread::updateService(const LanAdvertisement& adv) {
    if (worker_ == nullptr) return;
    QMetaObject::invokeMethod(worker_, [w = worker_, adv] { w->updateService(adv); }, Qt::QueuedConnection);
}

void LanThread::stop() {
    if (worker_ == nullptr) return;
    const uint64_t b = ++browserGeneration_, l = ++listenerGeneration_;
    QMetaObject::invokeMethod(worker_, [w = worker_, b, l] { w->stop(b, l); }, Qt::QueuedConnection);
}

// The worker calls `sessions` on its own thread, once for each incoming connection it keeps.
void LanThread::setResponder(ResponderSessions sessions) {
    if (worker_ == nullptr) return;
    QMetaObject::invokeMethod(
        worker_, [w = worker_, sessions = std::move(sessions)]() mutable { w->setResponder(std::move(sessions)); },
        Qt::QueuedConnection);
}

void LanThread::run(const Outgoing& connection, std::shared_ptr<LanSession> session, bool initiator,
                    std::function<void(const LanOutcome&)> done) {
    // After shutdown `done` is dropped without being called.
    if (worker_ == nullptr) return;
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, connection, session = std::move(session), initiator, done = std::move(done)]() mutable {
            w->run(connection, std::move(session), initiator, std::move(done));
        },
        Qt::QueuedConnection);
}

void LanThread::deliverBrowser(uint64_t generation, const BrowserEvent& e) {
    if (generation == browserGeneration_ && events_.browser) events_.browser(e);
}

void LanThread::deliverResults(uint64_t generation, const std::vector<BrowseResult>& r) {
    if (generation == browserGeneration_ && events_.results) events_.results(r);
}

void LanThread::deliverListener(uint64_t generation, const ListenerEvent& e) {
    if (generation == listenerGeneration_ && events_.listener) events_.listener(e);
}

// Carries no generation: accepted connections outlive their listener, so their outcomes still
// count after a restart.
void LanThread::deliverIncoming(const LanOutcome& outcome) {
    if (events_.incoming) events_.incoming(outcome);
}

}  // namespace kivo::app
