// Strict Base64 decoding of outside text: never crashes, and whatever it accepts is the one
// canonical encoding of the decoded bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = kivo::crypto::unb64(text);
    if (bytes.ok() && kivo::crypto::b64(*bytes) != text) __builtin_trap();
    // The fixed-length form agrees with the general one.
    auto key = kivo::crypto::unb64_fixed(32, text);
    if (key.ok() != (bytes.ok() && bytes->size() == 32)) __builtin_trap();
    return 0;
}
