#pragma once
// One kivo per user. The running instance listens on a local socket in $XDG_RUNTIME_DIR/kivo; a
// second instance started by hand asks it to show itself and ends, one started by the login-item
// agent asks it to hand over, waits for it to end and takes its place.
//
// Only the user's own kivo is heard: the kernel-reported peer must have our uid and run the very
// executable file we run (a program that merely carries our identifier is not kivo), and a
// hand-over must name the sender's own pid. A listener that is not kivo does not count as a
// running instance: a start takes its place as it does a stale socket's.

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

class QLocalServer;
class QLocalSocket;

namespace kivo::app {

class PeerProcess;

// ---- The messages between two instances: one line of at most 64 bytes. ----

inline constexpr std::size_t kInstanceMessageMaxBytes = 64;

struct ShowMessage {
    bool operator==(const ShowMessage&) const = default;
};
struct HandoverMessage {
    std::string processId;  // the sender's pid as text, checked by parseProcessId
    bool operator==(const HandoverMessage&) const = default;
};
using InstanceMessage = std::variant<ShowMessage, HandoverMessage>;

// "show" or "handover <pid text>" (the line without its newline); anything else gives nothing.
std::optional<InstanceMessage> parseInstanceMessage(std::string_view line);
std::string encodeInstanceMessage(const InstanceMessage& message);

// A signed 32-bit decimal: an optional leading "+" or "-", then only the digits 0 to 9. An empty
// text, any other character or a value outside the 32-bit range gives nothing.
std::optional<int32_t> parseProcessId(std::string_view text);

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The socket's directory; empty: "kivo" in $XDG_RUNTIME_DIR.
        QString directory;
        // The identifier our own executable carries; unset: read from /proc/self/exe. Without one the
        // rule is skipped.
        std::optional<std::optional<std::string>> ownIdentifier;
        std::chrono::milliseconds handoverWait{4000};
        std::chrono::milliseconds handoverPoll{100};
        // How long a start waits for another start's check-and-listen to finish.
        std::chrono::milliseconds lockWait{10000};
        // How long the other side of a connection has to answer (connect, send, read).
        std::chrono::milliseconds exchangeLimit{2000};
    };

    enum class Outcome {
        launch,     // this process goes on: it listens, or the rule could not be applied
        showSent,   // a running instance was asked to show itself: end this process with status 0
    };

    explicit SingleInstance(QObject* parent = nullptr);
    explicit SingleInstance(Options options, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The single-instance rule, run once before any window exists.
    Outcome ensure(bool launchedAsAgent);

    bool listening() const;
    QString socketPath() const { return socketPath_; }
    // Why the rule was not applied (empty when it was).
    QString skippedReason() const { return skippedReason_; }

signals:
    // Process `from`, a second kivo started by hand, asks this instance to show itself.
    void showRequested(pid_t from);
    // A newer instance (process `from`, still running) asks this one to end.
    void handoverRequested(pid_t from);

private:
    struct Connection;

    Outcome skip(const QString& reason);
    bool prepareDirectory(const QString& directory);
    // Sends "show" or "handover <pid>" to the running instance `old` and, for a hand-over, waits
    // for it to end.
    void exchange(const PeerProcess& old, bool launchedAsAgent, int fd);
    bool listen();
    void accept();
    void readFrom(QLocalSocket* socket, Connection* state);
    void handle(const std::string& line, pid_t sender);

    Options options_;
    std::optional<std::string> ownIdentifier_;
    QString socketPath_;
    QString skippedReason_;
    QLocalServer* server_ = nullptr;
};

}  // namespace kivo::app
