// Cutting a received byte stream into frames: whatever the chunks, the frames come out as the
// stream holds them, a length above the cap is refused as soon as it is seen, and nothing crashes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lan/frame.h"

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
    size_t pos = 0, n_expected = 0;
    bool too_large = false;
    while (stream.size() - pos >= 4) {
        const uint32_t n = (uint32_t{stream[pos]} << 24) | (uint32_t{stream[pos + 1]} << 16) |
                           (uint32_t{stream[pos + 2]} << 8) | stream[pos + 3];
        if (n > kivo::lan::kMaxFrameBytes) {
            too_large = true;
            break;
        }
        if (stream.size() - pos - 4 < n) break;
        if (!refused || n_expected < got.size()) {
            if (n_expected >= got.size()) __builtin_trap();
            const kivo::Bytes& f = got[n_expected];
            if (f.size() != n || !std::equal(f.begin(), f.end(), stream.begin() + static_cast<ptrdiff_t>(pos + 4)))
                __builtin_trap();
        }
        ++n_expected;
        pos += 4 + size_t{n};
    }
    if (refused != too_large) __builtin_trap();
    if (!refused && got.size() != n_expected) __builtin_trap();
    if (!refused && d.pending() != stream.size() - pos) __builtin_trap();
    // Re-framing what was cut gives the stream back.
    if (!refused) {
        kivo::Bytes again;
        for (const auto& f : got) {
            auto framed = kivo::lan::frame(f);
            again.insert(again.end(), framed.begin(), framed.end());
        }
        if (!std::equal(again.begin(), again.end(), stream.begin())) __builtin_trap();
    }
    return 0;
}
