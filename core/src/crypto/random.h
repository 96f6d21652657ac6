#pragma once
// The operating system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::crypto {

// Fills `out` with `n` random bytes; false when the system could not supply them.
[[nodiscard]] bool random_bytes(uint8_t* out, size_t n);

}  // namespace kivo::crypto

namespace kivo {

// A fresh version-4 UUID, lower-case hyphenated ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string uuid_v4();
// The same UUID form without hyphens: 32 lower-case hexadecimal digits.
std::string uuid_v4_simple();

}  // namespace kivo
