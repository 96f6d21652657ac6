/*
 * Converts between test-vector text and Bytes; malformed hex throws instead of giving wrong bytes.
 */
#pragma once
// Helpers for the crypto tests: hex literals into bytes.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace kivo::testing {

inline Bytes unhex(std::string_view h) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit in test vector");
    };
    // The loop reads h[i + 1], so an odd length would run past the end; empty input passes and
    // gives empty Bytes.
    if (h.size() % 2 != 0) throw std::invalid_argument("odd hex length in test vector");
    Bytes out;
    // High digit first: "4b" gives 4 << 4 | 11 = 75.
    for (size_t i = 0; i < h.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(h[i]) << 4 | nibble(h[i + 1])));
    return out;
}

// Copies by range, so zero bytes do not end the string.
inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace kivo::testing
