#pragma once
// The app's side of the website block. It follows the registration of the hosts helper daemon, sets
// it up and removes it, and keeps the daemon's block of the hosts file equal to the host list the
// model wants blocked: the apply loop sends the complete list, one request at a time, until what the
// daemon last confirmed equals the last list wanted. All state lives on the main thread; every
// waiting step continues in a completion, nothing blocks.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/helper_transport.h"
#include "platform/change_notifier.h"
#include "platform/service_registry.h"

namespace kivo::app {

class HostsHelper final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void()>;

    HostsHelper(ServiceRegistry& registry, HelperTransport& transport, QObject* parent = nullptr);

    // ---- observable state (changed() after a real change, once per event-loop turn) ----
    // Last read registration status; notRegistered until the first read.
    ServiceStatus status() const { return status_; }
    // Last error text to show: registration, helper not set up, or a request's failure.
    const std::optional<std::string>& lastError() const { return lastError_; }
    // The version the daemon reported.
    const std::optional<std::string>& helperVersion() const { return helperVersion_; }
    // The list the daemon last confirmed; nothing until then and again after a failure, uninstall()
    // or reregister().
    const std::optional<std::vector<std::string>>& applied() const { return applied_; }
    // The list that should be in the hosts file: valid names only, unique, sorted.
    const std::vector<std::string>& desired() const { return desired_; }
    // True while the apply loop runs.
    bool applying() const { return applying_; }
    // Hosts are wanted and the daemon has not confirmed exactly them.
    bool hasWriteError() const;

    // ---- operations ----
    // Reads the registration status into status(); `then` runs after it is stored.
    void refreshStatus(Done then = {});
    // The settings' set-up button: registers the daemon (a polkit prompt), re-reads the status and,
    // when enabled, applies. (register(); the name `register` is a C++ keyword.)
    void registerHelper(Done done = {});
    // The settings' remove button: waits for a running apply loop to end, sends the empty list, and
    // only then unregisters, so no block is left behind without a helper to clear it.
    void uninstall(Done done = {});
    // After an update of the app: when enabled, forgets what was applied and applies again.
    void reregister(Done done = {});
    // Every applied desktop block: the host names to block (invalid names are dropped).
    void setHosts(const std::vector<std::string>& hosts);
    // Every fifth tick: re-sends the list when the daemon is enabled and out of step.
    void reapplyIfNeeded();
    // The apply loop; `done` runs when this call's part of it has ended (at once when another loop is
    // already running, which picks the list up).
    void apply(Done done = {});

signals:
    void changed();

private:
    void loop();
    void askVersionThenFinish();
    void finishLoop();
    void uninstallStep(std::shared_ptr<int> sends, Done done);
    void unregisterNow(Done done);

    ServiceRegistry& registry_;
    HelperTransport& transport_;
    ChangeNotifier notifier_;

    ServiceStatus status_ = ServiceStatus::notRegistered;
    std::optional<std::string> lastError_;
    std::optional<std::string> helperVersion_;
    std::optional<std::vector<std::string>> applied_;
    std::vector<std::string> desired_;
    bool applying_ = false;

    // Callers of apply() and uninstall() waiting for the running loop to end.
    std::vector<Done> loopWaiters_;
};

}  // namespace kivo::app
