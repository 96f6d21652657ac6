#pragma once
// UTF-8 decoding that never fails: each malformed byte becomes U+FFFD. Used for the texts the app
// reports from its callbacks, which are only ever shown, never stored.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo::ffi {

std::string decode_utf8_lossy(const uint8_t* data, size_t len);

}  // namespace kivo::ffi
