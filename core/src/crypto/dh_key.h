#pragma once
// X25519 key agreement with an ephemeral key pair.

#include <array>
#include <cstdint>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace kivo::crypto {

class DhKey {
public:
    using PublicKey = std::array<uint8_t, 32>;

    // A key pair whose secret is 32 fresh random bytes, or "random generator failed".
    static CryptoResult<DhKey> generate();
    // The key pair of a given 32-byte secret ("invalid key length" otherwise).
    static CryptoResult<DhKey> from_secret(ByteView secret);

    const PublicKey& public_key() const { return public_; }

    // The 32-byte shared secret with the peer's public key. A peer key of another length gives
    // "invalid key length"; a small-order peer key, whose result would not depend on our secret,
    // gives "authentication failed".
    CryptoResult<SecretKey> agree(ByteView peer_public) const;

private:
    DhKey() = default;

    SecretKey secret_;
    PublicKey public_{};
};

}  // namespace kivo::crypto
