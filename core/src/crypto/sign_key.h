#pragma once
// Ed25519 signatures: a device's signing key and the strict check of a peer's signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace kivo::crypto {

inline constexpr size_t kSignPublicSize = 32;
inline constexpr size_t kSignatureSize = 64;

class SignKey {
public:
    using PublicKey = std::array<uint8_t, kSignPublicSize>;

    // A new key from 32 fresh random bytes, or "random generator failed".
    static CryptoResult<SignKey> generate();
    // The key of a 32-byte seed; any other length gives "invalid key length".
    static CryptoResult<SignKey> from_seed(ByteView seed);

    // The seed, which is what the secret store keeps.
    const SecretKey& seed() const { return seed_; }
    const PublicKey& public_key() const { return public_; }
    // The public key as Base64 text (a device record's `sign_pub`).
    std::string public_b64() const;
    // The 64-byte signature of `message` as Base64 text.
    std::string sign(ByteView message) const;

private:
    SignKey() = default;

    SecretKey seed_;
    SecretArray<64> secret_;  // seed followed by the public key, as the signing primitive wants it
    PublicKey public_{};
};

// Whether `sig_b64` is a valid signature of `message` under `pub_b64`. The key must decode to 32
// bytes that form a canonical curve point of the prime-order group, the signature to 64 bytes with
// a canonical S and a non-small-order R. Every failure, malformed text included, is false.
bool verify_sig(std::string_view pub_b64, ByteView message, std::string_view sig_b64);

}  // namespace kivo::crypto
