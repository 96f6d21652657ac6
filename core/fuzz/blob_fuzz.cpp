// Sealed documents received from peers: opening never crashes, refuses what it cannot decode
// with "malformed blob" and everything else (forged or damaged) with "authentication failed".

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/aead.h"

namespace {
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kivo::crypto::CryptoError;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = kivo::crypto::decrypt_blob(kKey, "6f9619ff-8b86-4d11-b42d-00c04fc964ff", "config", 7, text);
    if (doc.ok()) return 0;  // only a seal made with the key can get here
    if (!(doc.error() == CryptoError::malformed_blob() || doc.error() == CryptoError::authentication_failed()))
        __builtin_trap();
    // The raw form of the random-nonce pair, as pairing messages use it.
    auto plain = kivo::crypto::aead_open_random(kKey, {data, size > 20 ? 20 : size}, {data, size});
    if (plain.ok() && size < 40) __builtin_trap();
    return 0;
}
