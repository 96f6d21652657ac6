#include "crypto/dh_key.h"

#include <sodium.h>

#include "crypto/random.h"
#include "crypto/sodium.h"

namespace kivo::crypto {

static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);

CryptoResult<DhKey> DhKey::generate() {
    SecretKey secret;
    if (!random_bytes(secret.data(), secret.size())) return err(CryptoError::random_failed());
    return from_secret(secret);
}

CryptoResult<DhKey> DhKey::from_secret(ByteView secret) {
    auto s = SecretKey::from(secret);
    if (!s) return err(s.error());
    ensure_sodium();
    DhKey k;
    k.secret_ = *s;
    // Cannot fail: the clamped scalar is a non-zero multiple of the cofactor below the group order.
    crypto_scalarmult_base(k.public_.data(), k.secret_.data());
    return k;
}

CryptoResult<SecretKey> DhKey::agree(ByteView peer_public) const {
    if (peer_public.size() != 32) return err(CryptoError::invalid_key_length());
    ensure_sodium();
    SecretKey shared;
    // libsodium refuses the known small-order points and an all-zero result; either means the
    // shared secret would be fixed by the peer instead of depending on both keys.
    if (crypto_scalarmult(shared.data(), secret_.data(), peer_public.data()) != 0)
        return err(CryptoError::authentication_failed());
    return shared;
}

}  // namespace kivo::crypto
