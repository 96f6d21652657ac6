/*
 * Turns the bool result of the raw draw into an error value, so callers never receive a partly
 * filled buffer.
 */
#include "crypto/random_draw.h"

namespace kivo::crypto {

CryptoResult<Bytes> random_bytes(size_t n) {
    Bytes out(n);
    if (!random_bytes(out.data(), n)) return err(CryptoError::random_failed());
    return out;
}

CryptoResult<SecretKey> random_key() {
    SecretKey k;
    if (!random_bytes(k.data(), k.size())) return err(CryptoError::random_failed());
    return k;
}

}  // namespace kivo::crypto
