#pragma once
// The byte stream of one connection cut into frames: a 4-byte big-endian payload length, then the
// payload.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/bytes.h"
#include "util/result.h"

namespace kivo::lan {

// The largest payload a receiver accepts (4 MiB). Senders apply no limit of their own.
inline constexpr uint32_t kMaxFrameBytes = 4'194'304;

// The length prefix followed by `payload`.
Bytes frame(ByteView payload);

// The receive buffer of one session: bytes received and not yet cut into frames.
class Deframer {
public:
    // Appends `chunk` and returns the frames it completed, in arrival order; "frame too large" as
    // soon as a length above kMaxFrameBytes is seen, before its payload is waited for or stored.
    Result<std::vector<Bytes>, const char*> push(ByteView chunk);

    // Bytes held for an incomplete frame.
    size_t pending() const { return buf_.size(); }

private:
    Bytes buf_;
};

}  // namespace kivo::lan
