#pragma once
// Registration of the hosts helper daemon with the system, as the app sees it: read the status, set
// it up, take it away. Every operation is asynchronous and answers once, on the main thread, never
// from inside the call. Production: SystemdServiceRegistry (systemctl, pkexec of the setup
// program); tests: FakeServiceRegistry.

#include <functional>
#include <optional>
#include <string>

namespace kivo::app {

// The registration status of a service, with the values the settings show
// (notRegistered 0, enabled 1, requiresApproval 2, notFound 3; unknown 4 reads "Unbekannt").
enum class ServiceStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3, unknown = 4 };

class ServiceRegistry {
public:
    virtual ~ServiceRegistry() = default;

    virtual void status(std::function<void(ServiceStatus)> done) = 0;
    // done(nothing) on success, else the error text to show.
    virtual void registerService(std::function<void(std::optional<std::string> error)> done) = 0;
    virtual void unregisterService(std::function<void(std::optional<std::string> error)> done) = 0;
};

}  // namespace kivo::app
