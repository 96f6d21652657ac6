#include "lan/session_runner.h"

#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lan_session_proxy.h"

namespace kivo::app {

SessionRunner::SessionRunner(QTcpSocket* socket, std::optional<Endpoint> connectTo,
                             std::shared_ptr<LanSession> session, bool initiator, Limits limits,
                             Completion completion, QObject* parent, LargeSessionEnded largeSessionEnded)
    : QObject(parent),
      socket_(socket),
      connectTo_(std::move(connectTo)),
      session_(std::move(session)),
      initiator_(initiator),
      limits_(limits),
      completion_(std::move(completion)),
      largeSessionEnded_(std::move(largeSessionEnded)),
      admitted_(connectTo_.has_value()) {
    socket_->setParent(this);
    for (QTimer* t : {&limit_, &connectTimer_, &firstFrameTimer_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
}

SessionRunner::~SessionRunner() {
    // The session's buffers go with the last reference, which is ours; only then is there memory to
    // give back.
    session_.reset();
    if (bytesMoved_ >= kLargeSessionBytes && largeSessionEnded_) largeSessionEnded_();
}

bool SessionRunner::firstFrameArrived(const LanStep& step) { return step.finished || !step.outgoing.empty(); }

void SessionRunner::start() {
    connect(socket_, &QAbstractSocket::readyRead, this, &SessionRunner::readAvailable);
    connect(socket_, &QAbstractSocket::readChannelFinished, this, &SessionRunner::onPeerClosed);
    connect(socket_, &QAbstractSocket::disconnected, this, &SessionRunner::onPeerClosed);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &SessionRunner::onError);
    connect(socket_, &QAbstractSocket::bytesWritten, this, &SessionRunner::onBytesWritten);

    // The limit covers the whole session from here (for an incoming one: from its run, not its
    // accept) and is never extended by traffic.
    connect(&limit_, &QTimer::timeout, this, [this] { closeWith("timeout"); });
    limit_.start(limits_.session);
    if (!connectTo_ && !limits_.firstFrameBy.isForever()) {
        // A connection that holds its slot without saying anything whole is closed early, so that
        // slow or silent hosts cannot keep the slots a phone needs.
        connect(&firstFrameTimer_, &QTimer::timeout, this, [this] { closeWith("timeout"); });
        firstFrameTimer_.start(std::max<qint64>(0, limits_.firstFrameBy.remainingTime()));
    }

    if (connectTo_) {
        connect(socket_, &QAbstractSocket::connected, this, &SessionRunner::onConnected);
        connect(&connectTimer_, &QTimer::timeout, this, [this] {
            if (!completion_) return;
            // The abort must not report itself as another error first.
            socket_->disconnect(this);
            socket_->abort();
            closeWith(std::strerror(ETIMEDOUT));
        });
        connectTimer_.start(limits_.connect);
        socket_->connectToHost(connectTo_->address, connectTo_->port);
    } else {
        onReady();
    }
}

void SessionRunner::onConnected() {
    connectTimer_.stop();
    onReady();
}

void SessionRunner::onReady() {
    if (!completion_) return;
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (initiator_) handle(session_->start());
    // An accepted socket may have data, or even the peer's close, waiting from before the run.
    readAvailable();
    if (completion_ && socket_->state() == QAbstractSocket::UnconnectedState) onPeerClosed();
}

void SessionRunner::readAvailable() {
    while (completion_ && !finishedStep_ && socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->read(kMaxChunkBytes);
        if (chunk.isEmpty()) break;
        bytesMoved_ += chunk.size();
        const LanStep step = session_->receive(Bytes(chunk.begin(), chunk.end()));
        if (firstFrameArrived(step)) firstFrameTimer_.stop();
        // Asked before the step is acted on: a finished step reports at once, and whoever receives
        // the outcome asks this runner.
        if (!admitted_) admitted_ = session_->admitted();
        handle(step);
    }
}

void SessionRunner::onPeerClosed() {
    if (!completion_) return;
    // Bytes that arrived with the close go to the session first.
    readAvailable();
    if (!completion_) return;
    if (finishedStep_) {
        // The session is done; the close only matters when it ends our send of the last bytes.
        if (socket_->state() == QAbstractSocket::UnconnectedState) finish(finishedStep_->outcome, true);
        return;
    }
    closeWith("closed by peer");
}

void SessionRunner::onError(QAbstractSocket::SocketError error) {
    if (!completion_) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onPeerClosed();
        return;
    }
    if (finishedStep_) {
        // The send of the last step failed: its outcome stands all the same.
        finish(finishedStep_->outcome, true);
        return;
    }
    closeWith(socket_->errorString().toStdString());
}

void SessionRunner::onBytesWritten() {
    if (completion_ && finishedStep_ && socket_->bytesToWrite() == 0) finish(finishedStep_->outcome, true);
}

void SessionRunner::handle(const LanStep& step) {
    if (!completion_) return;
    if (!step.outgoing.empty()) {
        bytesMoved_ += qint64(step.outgoing.size());
        if (step.finished) finishedStep_ = step;
        const qint64 n =
            socket_->write(reinterpret_cast<const char*>(step.outgoing.data()), qint64(step.outgoing.size()));
        if (n < 0) {
            if (step.finished)
                finish(step.outcome, true);
            else
                closeWith(socket_->errorString().toStdString());
        }
        return;
    }
    if (step.finished) finish(step.outcome, true);
}

void SessionRunner::closeToMakeRoom() {
    makingRoom_ = true;
    closeWith("closed for another connection");
}

void SessionRunner::closeWith(const std::string& detail) {
    if (!completion_) return;
    std::optional<LanOutcome> outcome = session_->connectionClosed(detail);
    finish(std::move(outcome), false);
}

void SessionRunner::finish(std::optional<LanOutcome> outcome, bool graceful) {
    if (!completion_) return;
    Completion completion = std::exchange(completion_, {});
    limit_.stop();
    connectTimer_.stop();
    firstFrameTimer_.stop();
    if (!outcome) outcome = LanOutcome::failed(session_->peerDeviceId(), LanFailure::closed, "closed");

    // The socket outlives the runner only as long as its close takes.
    QTcpSocket* socket = socket_;
    socket->disconnect(this);
    socket->setParent(parent());
    if (graceful && socket->state() != QAbstractSocket::UnconnectedState) {
        // Unread input would make the close a reset, which can cost the peer our last frame.
        socket->readAll();
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            // A peer that never takes our last bytes does not keep the socket forever.
            QTimer::singleShot(limits_.session, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
        }
    } else {
        socket->abort();
        if (makingRoom_)
            delete socket;
        else
            socket->deleteLater();
    }
    socket_ = nullptr;

    completion(*outcome);
    if (!makingRoom_) deleteLater();
}

}  // namespace kivo::app
