#pragma once
// Drives one TCP connection for one core LanSession until the session has its outcome, on the
// "kivo.lan" thread. Moves bytes only: every chunk read goes whole to the session, every step's
// outgoing bytes go out in one write. Every way the connection can end (refused, connect timeout,
// closed by the peer, a read or write error, the session limit) becomes exactly one outcome.

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "lan/lan_types.h"
#include "records.h"

class QTcpSocket;

namespace kivo::app {

class LanSession;

class SessionRunner final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const LanOutcome&)>;

    struct Limits {
        std::chrono::milliseconds session{8000};
        std::chrono::milliseconds connect{5000};
        // Incoming only: by when the peer's first complete frame must have reached the session,
        // counted from the accept (never for an outgoing connection, whose peer we chose).
        QDeadlineTimer firstFrameBy{QDeadlineTimer::Forever};
    };
    // Called on this thread once the runner and its session are gone, when the session moved at
    // least kLargeSessionBytes: their buffers are free, and the memory can go back to the system.
    using LargeSessionEnded = std::function<void()>;

    // Takes `socket` over (made a child of the runner). With `connectTo` the socket is connected
    // there first (outgoing); without, it is an accepted, connected socket (incoming). `completion`
    // runs once, on this thread; the runner deletes itself afterwards.
    SessionRunner(QTcpSocket* socket, std::optional<Endpoint> connectTo, std::shared_ptr<LanSession> session,
                  bool initiator, Limits limits, Completion completion, QObject* parent,
                  LargeSessionEnded largeSessionEnded = {});
    ~SessionRunner() override;

    void start();

    // Incoming: whether the core has admitted the peer (LanSession::admitted), as of the session's
    // last step. Outgoing: always, since we chose the peer.
    bool peerAdmitted() const { return admitted_; }
    // Ends the session as a closed connection now, for a new connection that needs the slot, and
    // closes the socket at once; the caller deletes the runner right after. Only from outside the
    // runner's own handlers. Under a flood, runners and sockets left to the event loop's deferred
    // deletion pile up by the thousand faster than it deletes them.
    void closeToMakeRoom();

    // At most this many bytes go to the session per call.
    static constexpr qint64 kMaxChunkBytes = 65536;
    // A session that moved this much (both directions) held large buffers in the core and in the
    // socket. Everyday sessions move a few kilobytes; a large configuration or a flood of big frames
    // gets here.
    static constexpr qint64 kLargeSessionBytes = qint64(1) << 20;

    // Whether `step`, returned by the session for received bytes, shows that the peer's first
    // complete frame has arrived: a responder answers its peer's opening, or ends on it, so a step
    // with outgoing bytes or a finished one is the sign (the one place of this rule).
    static bool firstFrameArrived(const LanStep& step);

private:
    void onConnected();
    void onReady();
    void readAvailable();
    void onPeerClosed();
    void onError(QAbstractSocket::SocketError error);
    void onBytesWritten();
    void handle(const LanStep& step);
    void closeWith(const std::string& detail);
    // `graceful` after a finished step: the peer gets our last bytes and an orderly close.
    void finish(std::optional<LanOutcome> outcome, bool graceful);

    QTcpSocket* socket_;
    const std::optional<Endpoint> connectTo_;
    std::shared_ptr<LanSession> session_;
    const bool initiator_;
    const Limits limits_;
    Completion completion_;
    QTimer limit_;
    QTimer connectTimer_;
    QTimer firstFrameTimer_;
    LargeSessionEnded largeSessionEnded_;
    qint64 bytesMoved_ = 0;
    bool admitted_;
    bool makingRoom_ = false;
    // A finished step whose bytes are still being sent: reading has stopped, a close of the peer no
    // longer counts, and the step's outcome is reported once the send is over, successful or not.
    std::optional<LanStep> finishedStep_;
};

}  // namespace kivo::app
