#pragma once
// One request to the hosts helper daemon over its Unix socket, spoken in helper_wire: connect, make
// sure the daemon runs as root, wait for its greeting, send the request with the greeting's nonce,
// read the one reply. The first of reply, failure and the 5 s time-out ends it; whatever comes after
// is ignored. Everything runs on the main thread with a non-blocking socket.

#include <sys/types.h>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/helper_transport.h"
#include "helper_wire.h"
#include "platform/scheduler.h"

class QSocketNotifier;

namespace kivo::app {

struct HelperEndpoint {
    // Where the daemon listens; a parameter only for tests, never from configuration or environment.
    std::string socketPath = defaultSocketPath();
    // The uid the daemon must run as.
    uid_t daemonUid = 0;
    // The own team; nothing means this copy is not installed, and no connection is made.
    std::function<std::optional<std::string>()> ownTeam = defaultOwnTeam();
    std::chrono::milliseconds timeout{5000};

    static std::string defaultSocketPath();
    static std::function<std::optional<std::string>()> defaultOwnTeam();
};

class HelperRequest final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<std::string>)>;

    // Starts at once; `done` runs once, later, on the main thread; the request then deletes itself.
    // For Call::version `done` gets the version text, or nothing on any failure.
    static void start(const HelperEndpoint& endpoint, Scheduler& scheduler, helper_wire::Call call,
                      std::vector<std::string> hosts, Done done, QObject* parent = nullptr);

    ~HelperRequest() override;

private:
    HelperRequest(helper_wire::Call call, std::vector<std::string> hosts, Done done, QObject* parent);
    void begin(const HelperEndpoint& endpoint, Scheduler& scheduler);
    void onReadable();
    void onWritable();
    void failUnreachable(int error);
    void fail(std::string why);
    void finish(std::optional<std::string> result);

    helper_wire::Call call_;
    std::vector<std::string> hosts_;
    Done done_;
    bool finished_ = false;
    int fd_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    ScheduledCall timeout_;
    std::string input_;
    std::string output_;
    std::size_t written_ = 0;
    bool greeted_ = false;
};

// The production transport: one HelperRequest per call.
class SocketHelperTransport final : public QObject, public HelperTransport {
    Q_OBJECT
public:
    explicit SocketHelperTransport(Scheduler& scheduler = Scheduler::system(), HelperEndpoint endpoint = {},
                                   QObject* parent = nullptr);

    void call(std::vector<std::string> hosts, std::function<void(std::optional<std::string>)> done) override;
    void version(std::function<void(std::optional<std::string>)> done) override;

private:
    Scheduler& scheduler_;
    HelperEndpoint endpoint_;
};

}  // namespace kivo::app
