#pragma once
// The one place that prepares libsodium; every helper that calls into it goes through here.

#include <cstdint>

#include "crypto/bytes.h"

namespace kivo::crypto {

// A pointer for a libsodium argument: its functions declare their pointers non-null, even where
// the length is zero, and an empty view may have none.
inline const uint8_t* ptr(ByteView v) {
    static const uint8_t kNothing = 0;
    return v.data() ? v.data() : &kNothing;
}

// Initialises libsodium once per process (thread-safe); later calls cost one load.
void ensure_sodium();

}  // namespace kivo::crypto
