#pragma once
// Arithmetic on times and counters that come from files and peers: saturate instead of overflowing.

#include <cstdint>
#include <limits>

namespace kivo {

inline int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

inline uint64_t sat_add_u64(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
    return r;
}

// Minutes (u32) as seconds; never overflows int64.
inline int64_t minutes_to_seconds(uint32_t minutes) { return static_cast<int64_t>(minutes) * 60; }

}  // namespace kivo
