#include "lan/frame.h"

namespace kivo::lan {

Bytes frame(ByteView payload) {
    Bytes out;
    out.reserve(payload.size() + 4);
    const auto n = static_cast<uint32_t>(payload.size());
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Result<std::vector<Bytes>, const char*> Deframer::push(ByteView chunk) {
    buf_.insert(buf_.end(), chunk.begin(), chunk.end());
    std::vector<Bytes> frames;
    size_t pos = 0;  // start of the next uncut frame; the buffer is compacted once at the end
    while (buf_.size() - pos >= 4) {
        const uint32_t n = (uint32_t{buf_[pos]} << 24) | (uint32_t{buf_[pos + 1]} << 16) |
                           (uint32_t{buf_[pos + 2]} << 8) | uint32_t{buf_[pos + 3]};
        if (n > kMaxFrameBytes) return err("frame too large");
        if (buf_.size() - pos - 4 < n) break;
        frames.emplace_back(buf_.begin() + static_cast<ptrdiff_t>(pos + 4),
                            buf_.begin() + static_cast<ptrdiff_t>(pos + 4 + n));
        pos += 4 + size_t{n};
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos));
    return frames;
}

}  // namespace kivo::lan
