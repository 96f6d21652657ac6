/*
 * Seals and opens byte strings with libsodium's XChaCha20-Poly1305, in three layers. The lowest
 * takes an explicit nonce; the middle one draws a random nonce and stores it in front of the
 * ciphertext; the blob functions add associated data built from account, kind and version and wrap
 * the result in Base64. Both upper layers end in aead_seal or aead_open, where nonce and key sizes
 * are checked before libsodium reads them through bare pointers. Failures come back as CryptoError
 * values.
 */
#include "crypto/aead.h"

#include <sodium.h>

#include "crypto/encoding.h"
#include "crypto/random.h"
#include "crypto/sodium.h"

namespace kivo::crypto {

// The header states these sizes as plain numbers; the build stops if they ever differ from
// libsodium's.
static_assert(kAeadKeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kAeadNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kAeadTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);

CryptoResult<Bytes> aead_seal(ByteView key, ByteView nonce, ByteView ad, ByteView plaintext) {
    if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize) return err(CryptoError::invalid_key_length());
    ensure_sodium();
    // The ciphertext is as long as the plaintext, so 5 bytes seal to 21 with the tag.
    Bytes out(plaintext.size() + kAeadTagSize);
    unsigned long long out_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, ptr(plaintext), plaintext.size(), ptr(ad),
                                               ad.size(), nullptr, nonce.data(), key.data());
    out.resize(static_cast<size_t>(out_len));
    return out;
}

CryptoResult<Bytes> aead_open(ByteView key, ByteView nonce, ByteView ad, ByteView ciphertext) {
    if (key.size() != kAeadKeySize || nonce.size() != kAeadNonceSize) return err(CryptoError::invalid_key_length());
    // Must come before the subtraction below, which would wrap around for input shorter than a
    // tag.
    if (ciphertext.size() < kAeadTagSize) return err(CryptoError::authentication_failed());
    ensure_sodium();
    // One spare byte, so that an empty plaintext still has somewhere to go.
    Bytes out(ciphertext.size() - kAeadTagSize + 1);
    unsigned long long out_len = 0;
    // A nonzero result means the tag did not match; the buffer is then dropped and the caller gets
    // only the error.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, ciphertext.data(),
                                                   ciphertext.size(), ptr(ad), ad.size(), nonce.data(),
                                                   key.data()) != 0)
        return err(CryptoError::authentication_failed());
    out.resize(static_cast<size_t>(out_len));
    return out;
}

CryptoResult<Bytes> aead_seal_random(ByteView key, ByteView ad, ByteView plaintext) {
    if (key.size() != kAeadKeySize) return err(CryptoError::invalid_key_length());
    uint8_t nonce[kAeadNonceSize];
    if (!random_bytes(nonce, sizeof nonce)) return err(CryptoError::random_failed());
    auto sealed = aead_seal(key, ByteView(nonce, sizeof nonce), ad, plaintext);
    if (!sealed) return sealed;
    Bytes out(nonce, nonce + sizeof nonce);
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

CryptoResult<Bytes> aead_open_random(ByteView key, ByteView ad, ByteView data) {
    // Checked before the split, because first and subspan are undefined past the end of the view.
    // Exactly 40 bytes is valid and opens to an empty plaintext.
    if (data.size() < kAeadNonceSize + kAeadTagSize) return err(CryptoError::malformed_blob());
    return aead_open(key, data.first(kAeadNonceSize), ad, data.subspan(kAeadNonceSize));
}

// For example "a1", "config" and 7 give "a1config7". The reserve allows 20 digits, the longest
// decimal uint64_t. Changing this text makes existing blobs unopenable.
std::string blob_aad(std::string_view account_id, std::string_view kind, uint64_t version) {
    std::string aad;
    aad.reserve(account_id.size() + kind.size() + 20);
    aad.append(account_id);
    aad.append(kind);
    aad.append(std::to_string(version));
    return aad;
}

CryptoResult<std::string> encrypt_blob(ByteView enc_key, std::string_view account_id, std::string_view kind,
                                       uint64_t version, ByteView plaintext) {
    uint8_t nonce[kAeadNonceSize];
    if (!random_bytes(nonce, sizeof nonce)) return err(CryptoError::random_failed());
    return encrypt_blob_with_nonce(enc_key, account_id, kind, version, plaintext, ByteView(nonce, sizeof nonce));
}

CryptoResult<std::string> encrypt_blob_with_nonce(ByteView enc_key, std::string_view account_id,
                                                  std::string_view kind, uint64_t version, ByteView plaintext,
                                                  ByteView nonce) {
    const std::string aad = blob_aad(account_id, kind, version);
    auto sealed = aead_seal(enc_key, nonce, bytes_of(aad), plaintext);
    if (!sealed) return err(sealed.error());
    // The nonce travels in the clear ahead of the ciphertext, since decrypt_blob needs it to open
    // the rest.
    Bytes data(nonce.begin(), nonce.end());
    data.insert(data.end(), sealed->begin(), sealed->end());
    return b64(data);
}

CryptoResult<Bytes> decrypt_blob(ByteView enc_key, std::string_view account_id, std::string_view kind,
                                 uint64_t version, std::string_view text) {
    auto data = unb64(text);
    if (!data) return data;
    if (data->size() < kAeadNonceSize + kAeadTagSize) return err(CryptoError::malformed_blob());
    // Rebuilt from the caller's arguments rather than read from the blob, so a mismatch shows up
    // as a failed tag.
    const std::string aad = blob_aad(account_id, kind, version);
    const ByteView all(*data);
    return aead_open(enc_key, all.first(kAeadNonceSize), bytes_of(aad), all.subspan(kAeadNonceSize));
}

}  // namespace kivo::crypto
