#pragma once
// The engine's outlet for sealed shared documents. Devices synchronise over LAN sessions, so the
// core object uses the no-op transport; the seam stays for tests and other transports.

#include <cstdint>
#include <string>

#include "util/result.h"

namespace kivo {

enum class BlobKind { Config, State };
const char* blob_kind_text(BlobKind k);  // "config" or "state"

struct SealedBlob {
    BlobKind kind = BlobKind::Config;
    uint64_t version = 0;
    std::string data;  // the sealed document
};

struct TransportError {
    enum class Kind { Unreachable, VersionConflict, Failure };
    Kind kind = Kind::Failure;
    SealedBlob current;  // VersionConflict: the peer's current blob
    std::string detail;  // Failure
    std::string text() const;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual std::string name() const = 0;
    virtual Result<void, TransportError> publish(const SealedBlob& blob) = 0;
};

class NoopTransport final : public Transport {
public:
    std::string name() const override { return "noop"; }
    Result<void, TransportError> publish(const SealedBlob&) override { return {}; }
};

}  // namespace kivo
