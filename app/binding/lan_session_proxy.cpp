/*
 * Forwards the operations of one LAN session to the core's C functions. Each operation calls
 * ensureInterface first, takes a fresh reference with cloneHandle, lowers its argument if it has
 * one, and turns the core's answer into a C++ value. All of these steps run inside orStop, so a
 * failure in one of them does not reach the caller as an exception.
 */
#include "lan_session_proxy.h"

#include "core_call.h"

namespace kivo::app {

using detail::ensureInterface;
using detail::invoke;
using detail::lift;
using detail::lower;
using detail::lowerText;
using detail::orStop;

namespace {
constexpr bool kNoErrors = false;
}

LanSession::~LanSession() { detail::releaseHandle(handle_, kivo_core_lansession_free); }

uint64_t LanSession::cloneHandle() {
    return detail::cloneHandle(handle_, kivo_core_lansession_clone,
                               "an operation was called on a LanSession proxy that holds no session");
}

std::optional<LanOutcome> LanSession::connectionClosed(const std::string& detail) {
    return orStop([&] {
        ensureInterface();
        // The core gets this new reference and not the proxy's own, which is kept until the
        // destructor gives it back.
        const uint64_t h = cloneHandle();
        CoreBuffer d = lowerText(detail);
        return lift<std::optional<LanOutcome>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_lansession_connection_closed(h, d, s); }));
    });
}

std::optional<std::string> LanSession::peerDeviceId() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<std::optional<std::string>>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_lansession_peer_device_id(h, s); }));
    });
}

LanStep LanSession::receive(const Bytes& data) {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        CoreBuffer d = lower(data);
        return lift<LanStep>(
            invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_lansession_receive(h, d, s); }));
    });
}

LanStep LanSession::start() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        return lift<LanStep>(invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_lansession_start(h, s); }));
    });
}

bool LanSession::admitted() {
    return orStop([&] {
        ensureInterface();
        const uint64_t h = cloneHandle();
        // The core answers with a plain number here, so nothing is lifted: zero is false and every
        // other value true.
        return invoke(kNoErrors, [&](CoreCallStatus* s) { return kivo_core_lansession_admitted(h, s); }) != 0;
    });
}

}  // namespace kivo::app
