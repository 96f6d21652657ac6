// base32 decoding of vop ids and MACs from outside text: never crashes, and a decoded value
// re-encodes to a canonical text that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/base32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bytes = kivo::base32::decode(text);
    if (!bytes) return 0;
    const std::string canonical = kivo::base32::encode(*bytes);
    if (canonical.size() != text.size()) __builtin_trap();
    auto again = kivo::base32::decode(canonical);
    if (!again || *again != *bytes) __builtin_trap();
    return 0;
}
