#pragma once
// The byte stream of one connection cut into frames: a 4-byte big-endian payload length, then the
// payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/bytes.h"
#include "util/result.h"

namespace kivo::lan {

// The largest payload a receiver accepts (4 MiB). Senders apply no limit of their own.
inline constexpr uint32_t kMaxFrameBytes = 4'194'304;

// The largest payload of a clear frame, one sent before the session keys exist, by a peer that has
// proven nothing yet. The clear messages kivo sends are a few hundred bytes (the largest, a hello
// with its signature, frames to 259); 16 KiB leaves ample room for longer ids or added fields
// while a stranger's frame is refused at its length, before its payload is held or parsed. The
// one clear message that carries documents, a pairing request, may be as large as any frame, and
// only while an offer is open (see LanSession).
inline constexpr uint32_t kMaxClearFrameBytes = 16'384;

// The length prefix followed by `payload`.
Bytes frame(ByteView payload);

// The receive buffer of one session: bytes received and not yet cut into frames.
class Deframer {
public:
    // Keeps `chunk` after the bytes already held; "frame too large" when a length above
    // kMaxFrameBytes is among the lengths now held, before any frame of the chunk is cut (so that
    // frames ahead of it in the same bytes are discarded with the session).
    Result<void, const char*> append(ByteView chunk);

    // Cuts the next frame: its payload once complete, none while incomplete; "frame too large" as
    // soon as a length above `limit` is seen, before its payload is waited for or stored. Each
    // frame is cut with the limit of its own turn, so a session can tighten or widen it as its
    // state changes from one frame to the next.
    Result<std::optional<Bytes>, const char*> next(uint32_t limit);

    // Appends `chunk` and returns the frames it completed, in arrival order, each up to
    // kMaxFrameBytes.
    Result<std::vector<Bytes>, const char*> push(ByteView chunk);

    // Bytes held for an incomplete frame.
    size_t pending() const { return buf_.size() - pos_; }

    // Drops the bytes held and gives their memory back.
    void clear();

private:
    Bytes buf_;
    size_t pos_ = 0;  // start of the next uncut frame; the cut ones before it go on the next append
};

}  // namespace kivo::lan
