#pragma once
// The account's derived keys.

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/secret.h"

namespace kivo::crypto {

struct Keys {
    SecretKey enc_key;  // seals blobs, keys the account tag, enters the LAN session keys
    SecretKey vop_key;  // keys the MAC in vop URLs

    // Both keys from the 32-byte account key, each by HKDF-SHA256 with its own label; an account
    // key of another length gives "invalid key length".
    static CryptoResult<Keys> from_account_key(ByteView account_key);

    bool operator==(const Keys&) const = default;
};

}  // namespace kivo::crypto
