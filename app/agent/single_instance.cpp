#include "agent/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/peer_credentials.h"
#include "platform/xdg_paths.h"

namespace kivo::app {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- Messages ----

std::optional<int32_t> parseProcessId(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Accumulate towards the sign so that INT32_MIN parses too.
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<InstanceMessage> parseInstanceMessage(std::string_view line) {
    if (line == "show") return ShowMessage{};
    constexpr std::string_view handover = "handover ";
    if (line.substr(0, handover.size()) == handover) return HandoverMessage{std::string(line.substr(handover.size()))};
    return std::nullopt;
}

std::string encodeInstanceMessage(const InstanceMessage& message) {
    if (std::holds_alternative<ShowMessage>(message)) return "show\n";
    return "handover " + std::get<HandoverMessage>(message).processId + "\n";
}

// ---- The starting side: plain sockets with deadlines, before any window exists ----

namespace {

enum class Reach { connected, absent, stale, busy };

struct Client {
    int fd = -1;
    Reach reach = Reach::absent;
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
};

void sleepFor(milliseconds duration) { std::this_thread::sleep_for(duration); }

void connectTo(const QString& path, SteadyClock::time_point deadline, Client& client) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) {
        client.reach = Reach::absent;
        return;
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client.fd < 0) {
        client.reach = Reach::absent;
        return;
    }
    for (;;) {
        if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            client.reach = Reach::connected;
            return;
        }
        if (errno == EINTR) continue;
        if (errno == ENOENT) {
            client.reach = Reach::absent;
            return;
        }
        // A full backlog: the instance is there but has not accepted yet.
        if (errno == EAGAIN && SteadyClock::now() < deadline) {
            sleepFor(milliseconds(20));
            continue;
        }
        if (errno == EAGAIN) {
            client.reach = Reach::busy;
            return;
        }
        // Refused: a socket file whose instance is gone (crashed, killed). Anything else that keeps
        // us from the file in our own private directory makes it as useless.
        client.reach = Reach::stale;
        return;
    }
}

int remainingMs(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool sendAll(int fd, const std::string& data, SteadyClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    }
    return true;
}

// Waits until the running instance has closed the connection: it checks who we are while we are
// still there to be checked.
void waitForClose(int fd, SteadyClock::time_point deadline) {
    char buffer[64];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

// The directory lock that makes check-and-listen one step across processes.
class DirectoryLock {
public:
    DirectoryLock(const QString& path, SteadyClock::time_point deadline) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || SteadyClock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            sleepFor(milliseconds(20));
        }
        held_ = true;
    }
    ~DirectoryLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Makes this process dumpable for its lifetime, when it was not, and not dumpable again after.
class ExposedWhileChecked {
public:
    ExposedWhileChecked() : wasDumpable_(processDumpable()) {
        if (!wasDumpable_) setProcessDumpable(true);
    }
    ~ExposedWhileChecked() {
        if (!wasDumpable_) setProcessDumpable(false);
    }
    ExposedWhileChecked(const ExposedWhileChecked&) = delete;
    ExposedWhileChecked& operator=(const ExposedWhileChecked&) = delete;

private:
    bool wasDumpable_;
};

void warn(const QString& text) { std::fprintf(stderr, "kivo: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

// ---- The running side ----

// What the running side knows of one client; a child of its socket, so it goes with it.
struct SingleInstance::Connection final : QObject {
    Connection(QLocalSocket* socket, PeerProcess sender) : QObject(socket), peer(std::move(sender)) {}
    PeerProcess peer;
    QByteArray buffer;
};

// At most this many clients are heard at once; more are dropped at once.
constexpr int kMaxClients = 8;

SingleInstance::SingleInstance(QObject* parent) : SingleInstance(Options{}, parent) {}

SingleInstance::SingleInstance(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return server_ && server_->isListening(); }

SingleInstance::Outcome SingleInstance::skip(const QString& reason) {
    skippedReason_ = reason;
    warn(QStringLiteral("single-instance check skipped: ") + reason);
    return Outcome::launch;
}

bool SingleInstance::prepareDirectory(const QString& directory) {
    // Ours alone: a directory others can write to (or one that is not ours) could hold a socket
    // that is not ours. One of ours that others may only read is closed to them.
    const std::filesystem::path path(QFile::encodeName(directory).toStdString());
    if (!std::filesystem::is_directory(path.parent_path())) return false;
    return makePrivateDirectory(path);
}

SingleInstance::Outcome SingleInstance::ensure(bool launchedAsAgent) {
    ownIdentifier_ = options_.ownIdentifier ? *options_.ownIdentifier : ownProgramIdentity().identifier;
    if (!ownIdentifier_) return skip(QStringLiteral("this executable carries no identifier"));

    QString directory = options_.directory;
    if (directory.isEmpty()) {
        QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty()) runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty()) return skip(QStringLiteral("no runtime directory"));
        directory = runtime + QStringLiteral("/kivo");
    }
    if (!prepareDirectory(directory)) {
        return skip(directory + QStringLiteral(" is not a private directory of this user"));
    }
    socketPath_ = directory + QStringLiteral("/instance.sock");

    DirectoryLock lock(directory + QStringLiteral("/instance.lock"), SteadyClock::now() + options_.lockWait);
    if (!lock.held()) return skip(QStringLiteral("another start holds instance.lock"));

    Client client;
    connectTo(socketPath_, SteadyClock::now() + options_.exchangeLimit, client);
    if (client.reach == Reach::busy) {
        // An instance runs but does not answer; it cannot be shown or replaced from here.
        if (!launchedAsAgent) return Outcome::showSent;
        return skip(QStringLiteral("the running instance does not answer"));
    }

    if (client.reach == Reach::connected) {
        // Only kivo counts as a running instance: a program of our user that merely listens here is
        // replaced like a stale socket. A running kivo is not dumpable, and the kernel shows the
        // executable of such a process to root alone, so a listener of our user that hides it
        // counts as kivo. A program that hides itself to pass gains nothing that it could not
        // have by simply ending kivo: kivo is not running either way, and its running file stays
        // for the next start to report.
        std::optional<PeerProcess> old = PeerProcess::ofSocket(client.fd);
        const ProgramMatch program = old && old->uid() == ::getuid() ? old->program() : ProgramMatch::gone;
        if (program == ProgramMatch::same || program == ProgramMatch::hidden) {
            exchange(*old, launchedAsAgent, client.fd);
            if (!launchedAsAgent) return Outcome::showSent;
            // Gone or not: the instance the agent started is the one that answers from now on.
        } else {
            warn(QStringLiteral("the program listening on ") + socketPath_ + QStringLiteral(" is not kivo; taking its place"));
        }
    }

    if (!listen()) return skip(QStringLiteral("cannot listen on ") + socketPath_);
    return Outcome::launch;
}

void SingleInstance::exchange(const PeerProcess& old, bool launchedAsAgent, int fd) {
    const SteadyClock::time_point start = SteadyClock::now();
    const SteadyClock::time_point waitEnd = start + options_.handoverWait;
    {
        // The running instance hears only its own executable file, and the kernel shows that file
        // of a process that is not dumpable to root alone; so this one is dumpable while the other
        // looks at it: from the line until the other has closed the connection, at most the
        // exchange limit. A hand-over waits no longer than its own limit.
        const ExposedWhileChecked exposed;
        SteadyClock::time_point deadline = start + options_.exchangeLimit;
        if (launchedAsAgent) deadline = std::min(deadline, waitEnd);
        const InstanceMessage message =
            launchedAsAgent ? InstanceMessage(HandoverMessage{std::to_string(::getpid())}) : InstanceMessage(ShowMessage{});
        if (sendAll(fd, encodeInstanceMessage(message), deadline)) waitForClose(fd, deadline);
    }
    if (!launchedAsAgent || !old.running()) return;
    // Keep the event loop turning while the old instance ends, in small steps.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(options_.handoverPoll);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!old.running() || SteadyClock::now() >= waitEnd) loop.quit();
    });
    poll.start();
    loop.exec();
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        warn(server_->errorString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    while (server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        const int clients = static_cast<int>(server_->findChildren<QLocalSocket*>().size());
        std::optional<PeerProcess> peer = PeerProcess::ofSocket(static_cast<int>(socket->socketDescriptor()));
        if (clients > kMaxClients || !peer || peer->uid() != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* state = new Connection(socket, std::move(*peer));
        QTimer::singleShot(options_.exchangeLimit, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, state, [this, socket, state] { readFrom(socket, state); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(socket, state);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket, Connection* state) {
    state->buffer += socket->read(static_cast<qint64>(kInstanceMessageMaxBytes + 1 - state->buffer.size()));
    const int newline = state->buffer.indexOf('\n');
    if (newline < 0) {
        if (state->buffer.size() > static_cast<int>(kInstanceMessageMaxBytes)) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const std::string line = state->buffer.left(newline).toStdString();
    // Only our own executable file is heard, not any program that carries our identifier. Checked
    // once the line is there: a starting kivo lets itself be looked at while it waits for our close.
    const bool ours = state->peer.program() == ProgramMatch::same;
    const pid_t sender = state->peer.pid();
    delete state;  // one line per connection; ends the readyRead connection too
    if (ours) handle(line, sender);
    socket->disconnectFromServer();
    socket->deleteLater();
}

void SingleInstance::handle(const std::string& line, pid_t sender) {
    const std::optional<InstanceMessage> message = parseInstanceMessage(line);
    if (!message) return;
    if (std::holds_alternative<ShowMessage>(*message)) {
        emit showRequested(sender);
        return;
    }
    const std::optional<int32_t> pid = parseProcessId(std::get<HandoverMessage>(*message).processId);
    // Not our own pid, and only the sender may speak for itself: the kernel names the sender, and
    // it runs our executable.
    if (!pid || *pid == ::getpid() || *pid != sender) return;
    emit handoverRequested(static_cast<pid_t>(*pid));
}

}  // namespace kivo::app
