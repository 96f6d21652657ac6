#include "crypto/sign_key.h"

#include <sodium.h>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/sodium.h"

namespace kivo::crypto {

static_assert(kSignPublicSize == crypto_sign_PUBLICKEYBYTES);
static_assert(kSignatureSize == crypto_sign_BYTES);
static_assert(SecretKey::size() == crypto_sign_SEEDBYTES);
static_assert(64 == crypto_sign_SECRETKEYBYTES);

CryptoResult<SignKey> SignKey::generate() {
    SecretKey seed;
    if (!random_bytes(seed.data(), seed.size())) return err(CryptoError::random_failed());
    return from_seed(seed);
}

CryptoResult<SignKey> SignKey::from_seed(ByteView seed) {
    auto s = SecretKey::from(seed);
    if (!s) return err(s.error());
    ensure_sodium();
    SignKey k;
    k.seed_ = *s;
    crypto_sign_seed_keypair(k.public_.data(), k.secret_.data(), k.seed_.data());
    return k;
}

std::string SignKey::public_b64() const { return b64(public_); }

std::string SignKey::sign(ByteView message) const {
    ensure_sodium();
    uint8_t sig[kSignatureSize];
    crypto_sign_detached(sig, nullptr, ptr(message), message.size(), secret_.data());
    return b64(ByteView(sig, sizeof sig));
}

bool verify_sig(std::string_view pub_b64, ByteView message, std::string_view sig_b64) {
    auto pub = unb64_fixed(kSignPublicSize, pub_b64);
    auto sig = unb64_fixed(kSignatureSize, sig_b64);
    if (!pub || !sig) return false;
    ensure_sodium();
    // The verifier below already refuses small-order and non-canonical keys; the point check adds
    // keys that are off the curve or outside the prime-order subgroup.
    if (crypto_core_ed25519_is_valid_point(pub->data()) != 1) return false;
    // libsodium's default (non-compat) verification is the strict one: S must be below the group
    // order and R must not have small order.
    return crypto_sign_verify_detached(sig->data(), ptr(message), message.size(), pub->data()) == 0;
}

}  // namespace kivo::crypto
