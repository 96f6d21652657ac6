/*
 * Adds length prefixes to outgoing payloads and cuts incoming bytes back into payloads. Received
 * bytes gather in buf_, where pos_ marks the next uncut frame; next moves pos_ forward and append
 * later erases what lies before it. push joins the two for callers content with one fixed limit.
 */
#include "lan/frame.h"

namespace kivo::lan {

Bytes frame(ByteView payload) {
    Bytes out;
    out.reserve(payload.size() + 4);
    // The payload size has to fit in 32 bits. A payload of 259 bytes gets the prefix 00 00 01 03.
    const auto n = static_cast<uint32_t>(payload.size());
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

namespace {

// Needs four bytes from `pos` on, which both callers check first.
uint32_t length_at(const Bytes& b, size_t pos) {
    return (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | uint32_t{b[pos + 3]};
}

}  // namespace

Result<void, const char*> Deframer::append(ByteView chunk) {
    // The frames cut since the last append leave the buffer once, not one by one.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ = 0;
    buf_.insert(buf_.end(), chunk.begin(), chunk.end());
    // Steps from header to header without cutting. With 10 bytes held and a first length of 3,
    // `at` moves from 0 to 7, and the 3 bytes left are too few for another header.
    for (size_t at = 0; buf_.size() - at >= 4;) {
        const uint32_t n = length_at(buf_, at);
        if (n > kMaxFrameBytes) return err("frame too large");
        if (buf_.size() - at - 4 < n) break;
        at += 4 + size_t{n};
    }
    return {};
}

Result<std::optional<Bytes>, const char*> Deframer::next(uint32_t limit) {
    if (pending() < 4) return std::optional<Bytes>();
    const uint32_t n = length_at(buf_, pos_);
    if (n > limit) return err("frame too large");
    if (pending() - 4 < n) return std::optional<Bytes>();
    std::optional<Bytes> payload(std::in_place, buf_.begin() + static_cast<ptrdiff_t>(pos_ + 4),
                                 buf_.begin() + static_cast<ptrdiff_t>(pos_ + 4 + n));
    pos_ += 4 + size_t{n};
    return payload;
}

Result<std::vector<Bytes>, const char*> Deframer::push(ByteView chunk) {
    if (auto r = append(chunk); !r) return err(r.error());
    std::vector<Bytes> frames;
    for (;;) {
        auto f = next(kMaxFrameBytes);
        if (!f) return err(f.error());
        if (!*f) return frames;
        frames.push_back(std::move(**f));
    }
}

void Deframer::clear() {
    // Swapping with an empty temporary frees the memory, which a plain clear() need not do.
    Bytes().swap(buf_);
    pos_ = 0;
}

}  // namespace kivo::lan
