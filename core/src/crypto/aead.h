#pragma once
// Authenticated encryption (XChaCha20-Poly1305: 32-byte key, 24-byte nonce, 16-byte tag appended)
// and the sealed text form of config and state documents.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/crypto_error.h"

namespace kivo::crypto {

inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 24;
inline constexpr size_t kAeadTagSize = 16;

// Ciphertext with tag. A key other than 32 bytes or a nonce other than 24 gives "invalid key length".
CryptoResult<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView ad, ByteView plaintext);
// The plaintext, or "authentication failed" (also for input shorter than a tag); wrong key or
// nonce sizes give "invalid key length".
CryptoResult<Bytes> aead_open(ByteView key, ByteView nonce, ByteView ad, ByteView ciphertext);

// A fresh random nonce followed by the ciphertext with tag.
CryptoResult<Bytes> aead_seal_random(ByteView key, ByteView ad, ByteView plaintext);
// Opens what `aead_seal_random` made; under 40 bytes (nonce plus tag) is "malformed blob".
CryptoResult<Bytes> aead_open_random(ByteView key, ByteView ad, ByteView data);

// Associated data of a document blob: account id, kind ("config" or "state") and the version in
// decimal, run together. A blob thus opens only for the account, kind and version it was sealed for.
std::string blob_aad(std::string_view account_id, std::string_view kind, uint64_t version);

// Base64 text of a fresh nonce followed by the sealed document.
CryptoResult<std::string> encrypt_blob(ByteView enc_key, std::string_view account_id, std::string_view kind,
                                       uint64_t version, ByteView plaintext);
// The same with the given 24-byte nonce (deterministic; for tests and known answers).
CryptoResult<std::string> encrypt_blob_with_nonce(ByteView enc_key, std::string_view account_id,
                                                  std::string_view kind, uint64_t version, ByteView plaintext,
                                                  ByteView nonce);
// The document of a blob text: "malformed blob" when the text is not strict Base64 or carries
// under 40 bytes, "authentication failed" when it does not open (damaged, or sealed for another
// account, kind or version).
CryptoResult<Bytes> decrypt_blob(ByteView enc_key, std::string_view account_id, std::string_view kind,
                                 uint64_t version, std::string_view text);

}  // namespace kivo::crypto
