#pragma once
// The app's proxy of one LAN session of the core (one per TCP connection). None of its operations
// throws: a broken call ends the process. May be called from any thread; the core locks each
// session itself.

#include <cstdint>
#include <optional>
#include <string>

#include "records.h"

namespace kivo::app {

// Tags for the two constructors that do not call the core.
struct UnsafeFromHandle {};
inline constexpr UnsafeFromHandle unsafeFromHandle{};
struct NoHandle {};
inline constexpr NoHandle noHandle{};

class LanSessionProtocol {
public:
    virtual ~LanSessionProtocol() = default;
    virtual std::optional<LanOutcome> connectionClosed(const std::string& detail) = 0;
    virtual std::optional<std::string> peerDeviceId() = 0;
    virtual LanStep receive(const Bytes& data) = 0;
    virtual LanStep start() = 0;
    // The peer got past the checks any host on the network passes (a verified handshake, or a
    // pairing request checked against the open offer's code); until then the session has changed
    // nothing and its outcome concerns nobody.
    virtual bool admitted() = 0;
};

class LanSession : public LanSessionProtocol {
public:
    // Adopts a handle the core returned, with the one reference it carries.
    LanSession(UnsafeFromHandle, uint64_t handle) : handle_(handle) {}
    // Holds nothing; no operation may be called on it.
    explicit LanSession(NoHandle) : handle_(0) {}
    // Gives the proxy's reference back.
    ~LanSession() override;

    LanSession(const LanSession&) = delete;
    LanSession& operator=(const LanSession&) = delete;

    uint64_t handle() const { return handle_; }
    // One more reference to the same session (the same handle value).
    virtual uint64_t cloneHandle();

    std::optional<LanOutcome> connectionClosed(const std::string& detail) override;
    std::optional<std::string> peerDeviceId() override;
    LanStep receive(const Bytes& data) override;
    LanStep start() override;
    bool admitted() override;

private:
    const uint64_t handle_;
};

}  // namespace kivo::app
