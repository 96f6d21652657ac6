#include "agent/helper_request.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "kivo_helper_info.h"
#include "platform/main_thread.h"
#include "texts/strings_de.h"

namespace kivo::app {
namespace {

std::string text(std::string_view view) { return std::string(view); }

}  // namespace

std::string HelperEndpoint::defaultSocketPath() { return std::string(KivoHelperInfo::socketPath); }

std::function<std::optional<std::string>()> HelperEndpoint::defaultOwnTeam() {
    return [] { return KivoHelperInfo::ownTeamID(); };
}

HelperRequest::HelperRequest(helper_wire::Call call, std::vector<std::string> hosts, Done done, QObject* parent)
    : QObject(parent), call_(call), hosts_(std::move(hosts)), done_(std::move(done)) {}

HelperRequest::~HelperRequest() {
    timeout_.cancel();
    if (fd_ >= 0) ::close(fd_);
}

void HelperRequest::start(const HelperEndpoint& endpoint, Scheduler& scheduler, helper_wire::Call call,
                          std::vector<std::string> hosts, Done done, QObject* parent) {
    auto* request = new HelperRequest(call, std::move(hosts), std::move(done), parent);
    // Even a failure at once is answered on a later turn, never from inside the caller's call.
    QMetaObject::invokeMethod(
        request, [request, endpoint, &scheduler] { request->begin(endpoint, scheduler); }, Qt::QueuedConnection);
}

void HelperRequest::begin(const HelperEndpoint& endpoint, Scheduler& scheduler) {
    // Without an own team this copy is not the installed app: the daemon would refuse it anyway.
    if (!endpoint.ownTeam || !endpoint.ownTeam()) {
        fail(text(texts::helperUnreachable));
        return;
    }

    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failUnreachable(errno);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.socketPath.size() >= sizeof address.sun_path) {
        failUnreachable(ENAMETOOLONG);
        return;
    }
    std::memcpy(address.sun_path, endpoint.socketPath.data(), endpoint.socketPath.size());
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failUnreachable(errno);
        return;
    }

    // Only a daemon that runs as root is the helper: anyone can bind a socket elsewhere, and a stale
    // path may have been taken over.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != endpoint.daemonUid) {
        fail(text(texts::helperUnreachable));
        return;
    }

    timeout_ = scheduler.after(endpoint.timeout, this, [this] { fail(text(texts::helperNoAnswer)); });
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
}

void HelperRequest::failUnreachable(int error) { fail(text(texts::helperUnreachablePrefix) + std::strerror(error)); }

void HelperRequest::fail(std::string why) {
    // A version request answers the version or nothing: any failure means nothing.
    if (call_ == helper_wire::Call::version) {
        finish(std::nullopt);
    } else {
        finish(std::move(why));
    }
}

void HelperRequest::onReadable() {
    requireMainThread();
    char buffer[16 * 1024];
    while (!finished_) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) {
            failUnreachable(errno);
            return;
        }
        if (n == 0) {
            // Closed before a complete reply: a refused client is closed without a word.
            failUnreachable(ECONNRESET);
            return;
        }
        input_.append(buffer, static_cast<std::size_t>(n));

        // Whole frames only; the length is checked against the cap before the body is awaited.
        while (!finished_ && input_.size() >= helper_wire::kFrameHeaderBytes) {
            std::uint8_t header[helper_wire::kFrameHeaderBytes];
            std::memcpy(header, input_.data(), sizeof header);
            const std::uint32_t length = helper_wire::frameLength(header);
            if (length > helper_wire::kMaxReplyBytes) {
                fail(text(texts::helperUnreachable));
                return;
            }
            if (input_.size() < helper_wire::kFrameHeaderBytes + length) break;
            const std::string body = input_.substr(helper_wire::kFrameHeaderBytes, length);
            input_.erase(0, helper_wire::kFrameHeaderBytes + length);

            if (!greeted_) {
                if (auto nonce = helper_wire::decodeGreeting(body)) {
                    greeted_ = true;
                    // Written only now, by this process, with the greeting's nonce: the daemon
                    // checks that the request came after it had looked at who connected.
                    helper_wire::Request request;
                    request.nonce = *nonce;
                    request.call = call_;
                    if (call_ == helper_wire::Call::applyHosts) request.hosts = hosts_;
                    output_ = helper_wire::frame(helper_wire::encodeRequest(request));
                    onWritable();
                    continue;
                }
                // A daemon that turns the client away may say why instead of greeting it.
                auto reply = helper_wire::decodeReply(body);
                fail(reply && reply->text ? *reply->text : text(texts::helperUnreachable));
                return;
            }
            auto reply = helper_wire::decodeReply(body);
            if (!reply) {
                fail(text(texts::helperUnreachable));
                return;
            }
            // applyHosts: no text is success, a text the daemon's error; version: the text.
            finish(reply->text);
            return;
        }
    }
}

void HelperRequest::onWritable() {
    while (!finished_ && written_ < output_.size()) {
        ssize_t n = ::send(fd_, output_.data() + written_, output_.size() - written_, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!writeNotifier_) {
                writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
                connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { onWritable(); });
            }
            writeNotifier_->setEnabled(true);
            return;
        }
        if (n < 0) {
            failUnreachable(errno);
            return;
        }
        written_ += static_cast<std::size_t>(n);
    }
    if (writeNotifier_) writeNotifier_->setEnabled(false);
}

void HelperRequest::finish(std::optional<std::string> result) {
    // The first outcome wins; the time-out after a reply, or a late reply, finds this set.
    if (finished_) return;
    finished_ = true;
    timeout_.cancel();
    if (readNotifier_) readNotifier_->setEnabled(false);
    if (writeNotifier_) writeNotifier_->setEnabled(false);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    deleteLater();
    Done done = std::move(done_);
    if (done) done(std::move(result));
}

SocketHelperTransport::SocketHelperTransport(Scheduler& scheduler, HelperEndpoint endpoint, QObject* parent)
    : QObject(parent), scheduler_(scheduler), endpoint_(std::move(endpoint)) {}

void SocketHelperTransport::call(std::vector<std::string> hosts, std::function<void(std::optional<std::string>)> done) {
    HelperRequest::start(endpoint_, scheduler_, helper_wire::Call::applyHosts, std::move(hosts), std::move(done), this);
}

void SocketHelperTransport::version(std::function<void(std::optional<std::string>)> done) {
    HelperRequest::start(endpoint_, scheduler_, helper_wire::Call::version, {}, std::move(done), this);
}

}  // namespace kivo::app
