#pragma once
// Random bytes with the failure as a value: nonces, keys, seeds, codes and ids.

#include <cstddef>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"
#include "crypto/random.h"
#include "crypto/secret.h"

namespace kivo::crypto {

// `n` bytes from the operating system's random source, or "random generator failed".
CryptoResult<Bytes> random_bytes(size_t n);

// A fresh 32-byte secret (account key, seed), or "random generator failed".
CryptoResult<SecretKey> random_key();

}  // namespace kivo::crypto
