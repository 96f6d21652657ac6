// Cutting a received byte stream into frames: whatever the chunks, the frames come out as the
// stream holds them, a length above the cap is refused as soon as it is seen, and nothing crashes.
// Cut frame by frame under the clear limit, the frames before the first length above it come out
// and that length is refused.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lan/frame.h"

namespace {

// The stream cut by hand under `limit`: the payload lengths up to the first one above it.
struct HandCut {
    std::vector<size_t> starts;  // offsets of the payloads
    std::vector<uint32_t> lengths;
    bool too_large = false;
    size_t end = 0;  // where the uncut rest begins
};

HandCut cut_by_hand(kivo::ByteView stream, uint32_t limit) {
    HandCut h;
    size_t pos = 0;
    while (stream.size() - pos >= 4) {
        const uint32_t n = (uint32_t{stream[pos]} << 24) | (uint32_t{stream[pos + 1]} << 16) |
                           (uint32_t{stream[pos + 2]} << 8) | stream[pos + 3];
        if (n > limit) {
            h.too_large = true;
            break;
        }
        if (stream.size() - pos - 4 < n) break;
        h.starts.push_back(pos + 4);
        h.lengths.push_back(n);
        pos += 4 + size_t{n};
    }
    h.end = pos;
    return h;
}

bool same(const kivo::Bytes& f, kivo::ByteView stream, size_t start, uint32_t n) {
    return f.size() == n && std::equal(f.begin(), f.end(), stream.begin() + static_cast<ptrdiff_t>(start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size (0: the whole rest at once).
    const size_t chunk = data[0] == 0 ? size : data[0];
    const kivo::ByteView stream(data + 1, size - 1);

    kivo::lan::Deframer d;
    std::vector<kivo::Bytes> got;
    bool refused = false;
    for (size_t i = 0; i < stream.size() && !refused; i += chunk) {
        auto r = d.push(stream.subspan(i, std::min(chunk, stream.size() - i)));
        if (!r.ok()) refused = true;
        else for (auto& f : *r) got.push_back(std::move(f));
    }

    // The same stream cut by hand.
    const HandCut h = cut_by_hand(stream, kivo::lan::kMaxFrameBytes);
    if (refused != h.too_large) __builtin_trap();
    if (got.size() > h.lengths.size()) __builtin_trap();
    for (size_t k = 0; k < got.size(); ++k)
        if (!same(got[k], stream, h.starts[k], h.lengths[k])) __builtin_trap();
    if (!refused && got.size() != h.lengths.size()) __builtin_trap();
    if (!refused && d.pending() != stream.size() - h.end) __builtin_trap();
    // Re-framing what was cut gives the stream back.
    if (!refused) {
        kivo::Bytes again;
        for (const auto& f : got) {
            auto framed = kivo::lan::frame(f);
            again.insert(again.end(), framed.begin(), framed.end());
        }
        if (!std::equal(again.begin(), again.end(), stream.begin())) __builtin_trap();
    }

    // Frame by frame under the clear limit, as a session before its keys cuts them.
    kivo::lan::Deframer c;
    std::vector<kivo::Bytes> clear;
    bool clear_refused = false;
    for (size_t i = 0; i < stream.size() && !clear_refused; i += chunk) {
        if (!c.append(stream.subspan(i, std::min(chunk, stream.size() - i))).ok()) {
            clear_refused = true;
            break;
        }
        for (;;) {
            auto f = c.next(kivo::lan::kMaxClearFrameBytes);
            if (!f.ok()) {
                clear_refused = true;
                break;
            }
            if (!*f) break;
            clear.push_back(std::move(**f));
        }
    }
    const HandCut hc = cut_by_hand(stream, kivo::lan::kMaxClearFrameBytes);
    if (clear_refused != hc.too_large) __builtin_trap();
    if (clear.size() > hc.lengths.size()) __builtin_trap();
    for (size_t k = 0; k < clear.size(); ++k)
        if (!same(clear[k], stream, hc.starts[k], hc.lengths[k])) __builtin_trap();
    // Refused at a length within the cap: every frame before it came out first.
    if (clear_refused && !h.too_large && clear.size() != hc.lengths.size()) __builtin_trap();
    if (!clear_refused && (clear.size() != hc.lengths.size() || c.pending() != stream.size() - hc.end))
        __builtin_trap();
    return 0;
}
