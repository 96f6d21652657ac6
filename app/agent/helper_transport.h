#pragma once
// The hosts helper daemon's two calls as the client sends them. Each call opens its own connection
// and answers exactly once, on the main thread, never from inside the call. Production:
// SocketHelperTransport (helper_request.h); tests: FakeHelperTransport.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo::app {

class HelperTransport {
public:
    virtual ~HelperTransport() = default;

    // applyHosts with the complete list (an empty list clears the block): done(nothing) when the
    // daemon confirmed it, else the failure text to show ("Helfer antwortet nicht.", the daemon's
    // own error text, …).
    virtual void call(std::vector<std::string> hosts, std::function<void(std::optional<std::string>)> done) = 0;
    // The daemon's protocol version, or nothing on any failure.
    virtual void version(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace kivo::app
